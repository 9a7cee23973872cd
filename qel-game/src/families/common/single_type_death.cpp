#include "qel_game/families/common/single_type_death.hpp"

#include <algorithm>

#include "qel_game/data/resource_cache.hpp"
#include "qel_game/population/in_play_construction.hpp"

namespace qel_game::single_type_ground::death {

std::string debug_text(const StandardDeathBlock& block) {
  switch (block.kind) {
    case StandardDeathBlock::Kind::Allocation: return "Allocation";
    case StandardDeathBlock::Kind::Metadata: return "Metadata";
    case StandardDeathBlock::Kind::Graph: return "Graph";
    case StandardDeathBlock::Kind::Runtime: return "Runtime(" + std::string(block.message) + ")";
    case StandardDeathBlock::Kind::Split:
      if (!block.split) return "Split";
      return "Split(" + split_and_explode::debug_text(block.split->block) + " at " +
             std::string(split_and_explode::debug_name(block.split->phase)) + ")";
  }
  return "Allocation";
}

bool destroy_pending(const entity::EntityManager& store, std::uint32_t id) {
  return std::ranges::find(store.actor_terminal_queue, id) != store.actor_terminal_queue.end();
}

std::optional<StandardDeathBlock> terminal_not_started(const entity::EntityManager& store, const entity::Entity& actor) {
  const entity::RetailStateWord s = actor.state_flags;
  if ((s.known_mask & TERMINAL_PUBLISHED_BIT) == 0) return StandardDeathBlock::runtime(TERMINAL_ENTRY_STATE);
  if ((s.value & TERMINAL_PUBLISHED_BIT) != 0 || destroy_pending(store, actor.id)) {
    return StandardDeathBlock::runtime(TERMINAL_SOURCE_FIELDS);
  }
  return std::nullopt;
}

void commit_dying(entity::Entity& actor) {
  actor.health_state = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(0);
  actor.state_flags.value = (actor.state_flags.value & actor.state_flags.known_mask) | DYING_BIT;
  actor.state_flags.known_mask |= DYING_BIT;
}

bool task_slots_empty(const entity::Entity& actor) {
  return std::ranges::none_of(actor_task_owner::ACTOR_TASK_SLOTS,
                              [&](auto slot) { return actor.actor_tasks.task_in_slot(slot).has_value(); });
}

std::optional<entity_behavior::BehaviorContextRuntime> death_context(
    const entity_behavior::BehaviorContextRuntime& current, std::uint32_t death_class) {
  const entity_behavior::BehaviorProgram* program = entity_behavior::audited_behavior_program(death_class);
  if (program == nullptr) return std::nullopt;
  return entity_behavior::BehaviorContextRuntime::reselect_audited_type_default(
      current, *program, program->initial_style_table_index_raw, program->initial_style);
}

bool row_is_game_data(const entity::EntityManager& store, const resource_cache::ResourceCache& cache, std::uint32_t type) {
  return entity::in_play_construction::game_matched_metadata(store, cache, type) != nullptr;
}

const entity_behavior::BehaviorContextRuntime* present_context(const entity::Entity& actor) {
  const auto* known = actor.behavior_context.known_value();
  return known != nullptr && *known ? &**known : nullptr;
}

}  // namespace qel_game::single_type_ground::death
