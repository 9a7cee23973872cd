/*
 * Supplies the steps from which the ground creatures' standard deaths are put together. A death
 * first checks that nothing has begun ending the actor, then derives the behaviour it dies with,
 * and only then commits; the checks change nothing, so a refusal before the commit leaves the
 * actor as it was. The splitting death runs from commit to end in one call and leaves its progress
 * in the actor's death record. That record and the actor's state bits are what the finished-death
 * checks read later.
 */
#include "qel_game/families/common/single_type_death.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cstdio>

#include "qel_core/fatal.hpp"
#include "qel_core/verbose.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/native_ground_actor/world_surface.hpp"
#include "qel_game/population/in_play_construction.hpp"

namespace qel_game::single_type_ground::death {

// A runtime block prints its message without quotes, as in Runtime(terminal source fields). A
// split block without details prints just Split; with them it adds the failure and the phase it
// happened in.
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
  // Reached only by a kind outside the enum, since every named kind returns above.
  return "Allocation";
}

std::optional<native_ground_actor::NativeGroundStandardDeath> ground_death_of(const StandardDeathOutcome& outcome,
                                                                              std::uint32_t id,
                                                                              std::uint32_t record_kind) {
  // The terminal record is used by two answers: a published death, which is completed, and a
  // stopped split, which ends the actor but is not completed.
  const auto ended = native_ground_actor::NativeGroundTerminalSlot::record(record_kind, id);
  if (std::holds_alternative<DeathPublished>(outcome)) return native_ground_actor::NativeGroundStandardDeath{ended, true};
  if (std::holds_alternative<AlreadyTerminal>(outcome)) return native_ground_actor::NativeGroundStandardDeath{};
  // With the other two alternatives ruled out, the outcome must hold a block, so this get does not
  // throw.
  if (std::get<StandardDeathBlock>(outcome).kind == StandardDeathBlock::Kind::Split) {
    return native_ground_actor::NativeGroundStandardDeath{ended, false};
  }
  return std::nullopt;
}

bool destroy_pending(const entity::EntityManager& store, std::uint32_t id) {
  return std::ranges::find(store.actor_terminal_queue, id) != store.actor_terminal_queue.end();
}

std::optional<StandardDeathBlock> terminal_not_started(const entity::EntityManager& store, const entity::Entity& actor) {
  const entity::RetailStateWord s = actor.state_flags;
  // An unknown bit is not read as clear: it refuses with a different text from a terminal that is
  // known to be published.
  if ((s.known_mask & TERMINAL_PUBLISHED_BIT) == 0) return StandardDeathBlock::runtime(TERMINAL_ENTRY_STATE);
  // The queue is searched as well, because an actor can be waiting for its destroy while the bit
  // is still clear.
  if ((s.value & TERMINAL_PUBLISHED_BIT) != 0 || destroy_pending(store, actor.id)) {
    return StandardDeathBlock::runtime(TERMINAL_SOURCE_FIELDS);
  }
  return std::nullopt;
}

std::optional<StandardDeathBlock> no_death_begun(const entity::EntityManager& store, const entity::Entity& actor,
                                                 const single_type_ground::SingleTypeDeathRecord& record) {
  // The order decides which text a caller sees when several checks fail: a looping sound is
  // reported ahead of an unknown terminal bit.
  if (!source_fields_clear(actor)) return StandardDeathBlock::runtime(TERMINAL_SOURCE_FIELDS);
  if (auto started = terminal_not_started(store, actor)) return started;
  if (record.context_copy) return StandardDeathBlock::runtime(TERMINAL_SOURCE_FIELDS);
  return std::nullopt;
}

std::variant<entity_behavior::BehaviorContextRuntime, StandardDeathBlock> split_and_explode_context(
    const entity_behavior::BehaviorContextRuntime& current) {
  // death_context returns nothing both for a missing program and for a failed switch, so the
  // program is looked up here first to tell Metadata from Graph.
  if (entity_behavior::audited_behavior_program(SPLIT_AND_EXPLODE_CLASS) == nullptr) {
    return StandardDeathBlock::of(StandardDeathBlock::Kind::Metadata);
  }
  std::optional<entity_behavior::BehaviorContextRuntime> dying = death_context(current, SPLIT_AND_EXPLODE_CLASS);
  if (!dying) return StandardDeathBlock::of(StandardDeathBlock::Kind::Graph);
  return std::move(*dying);
}

void commit_dying(entity::Entity& actor) {
  actor.health_state = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(0);
  // Bits not marked as known are dropped before the dying bit goes in, so no stale value survives.
  // With value 0x5 and known mask 0x1, both end as 0x4001.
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
  // Null covers two cases, a context that is not known and one known to be absent. Otherwise the
  // pointer refers to the stored context, so it must not be kept across a change of the actor's
  // behaviour.
  return known != nullptr && *known ? &**known : nullptr;
}

bool source_fields_clear(const entity::Entity& actor) {
  const std::uint16_t looping = actor.looping_sound_attachment;
  const auto* sound = actor.checked_hit.death_sound.known_value();
  // For the attachment word, 0, 4 and 6 pass while 1, 2 and 3 fail. The death sound has to be
  // known and empty; an unknown one fails like a set one.
  return looping != 2 && (looping & 1) == 0 && sound != nullptr && !*sound;
}

bool finished_with_context(const entity::Entity& actor, const entity_behavior::BehaviorContextRuntime& stored) {
  const entity_behavior::BehaviorContextRuntime* current = present_context(actor);
  if (current == nullptr || !(*current == stored)) return false;
  const entity::RetailStateWord s = actor.state_flags;
  // Both bits must be set and also known: a value of 0x104000 with a known mask of 0x4000 is not a
  // finished death.
  if ((s.value & FINISHED_DEATH_BITS) != FINISHED_DEATH_BITS ||
      (s.known_mask & FINISHED_DEATH_BITS) != FINISHED_DEATH_BITS) {
    return false;
  }
  return task_slots_empty(actor);
}

bool finished_split_death(const entity::Entity& actor, const single_type_ground::SingleTypeDeathRecord& record) {
  const entity_behavior::BehaviorProgram* program = entity_behavior::audited_behavior_program(SPLIT_AND_EXPLODE_CLASS);
  if (!record.context_copy || program == nullptr) return false;
  // A stopped split never counts as finished, even though its actor is queued for removal.
  if (record.terminal_phase == SPLIT_RUNNING || record.terminal_phase == SPLIT_STOPPED) return false;
  if ((record.split_destroy_marked & 1) == 0) return false;
  // The stored context must be this very program in the split's own style, so a record left by
  // some other death does not pass.
  if (!(record.context_copy->descriptor == entity_behavior::BehaviorDescriptorIdentity::named(*program))) return false;
  const entity_behavior::BehaviorStyle* style = record.context_copy->active_style.audited();
  if (style == nullptr || style->frame_address != SPLIT_AND_EXPLODE_FRAME) return false;
  return finished_with_context(actor, *record.context_copy);
}

StandardDeathOutcome split_standard_death(entity::EntityManager& store, std::uint32_t id,
                                          const entity_behavior::BehaviorContextRuntime& dying,
                                          const DeathPublished& published,
                                          split_and_explode::SplitAndExplodeMember& member,
                                          const split_and_explode::SplitAndExplodeHostContext& host,
                                          const SplitDeathTexts& texts) {
  namespace sae = split_and_explode;
  // The commit.
  {
    // The pointers live only in this block. The split builds children in the same store, so the
    // actor is looked up again by id afterwards.
    entity::Entity* e = store.find_entity(id);
    single_type_ground::SingleTypeDeathRecord* record = e != nullptr ? texts.record_of(*e) : nullptr;
    if (record == nullptr) {
      qel_core::fatal_stop("a dying ground actor stays in the store with its block for the length of its death");
    }
    commit_dying(*e);
    // The same context goes to the actor and to its record; finished_with_context later compares
    // the two for equality.
    e->behavior_context = entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(dying);
    *record = {.context_copy = dying, .terminal_phase = SPLIT_RUNNING};
  }

  // The split.
  sae::SplitAndExplodeExecution execution = sae::SplitAndExplodeExecution::for_source(id);
  sae::SplitAndExplodeResult result;
  execution.execute(result, member, host);

  // What the split left.
  entity::Entity* after = store.find_entity(id);
  // An actor gone after the split is an ordinary failure, but one still present without its record
  // or stored context breaks a rule of this death and stops the program.
  if (after == nullptr) return StandardDeathBlock::of(StandardDeathBlock::Kind::Allocation);
  single_type_ground::SingleTypeDeathRecord* record = texts.record_of(*after);
  if (record == nullptr || !record->context_copy) {
    qel_core::fatal_stop("a splitting ground actor keeps its block and its death's behaviour");
  }
  // Stored before the outcome is examined, so both branches leave the mark that
  // finished_split_death tests in bit 0.
  record->split_destroy_marked = execution.source_destroy_marked;
  if (const auto* executed = std::get_if<sae::split_result::Executed>(&result)) {
    record->terminal_phase = executed->disposition;
    // Completing is not enough: unless the split also queued the actor, nothing would remove it,
    // so the caller gets a block and not `published`.
    if ((execution.source_destroy_marked & 1) == 0) return StandardDeathBlock::runtime(texts.no_deferred_publication);
    return published;
  }
  const auto* stopped = std::get_if<sae::split_result::Blocked>(&result);
  record->terminal_phase = SPLIT_STOPPED;
  record->terminal_phase_byte = stopped != nullptr ? static_cast<std::uint8_t>(stopped->phase) : 0;
  // A stopped split would leave the actor dying for ever: it is removed all
  // the same (the children it built stay).
  if (execution.source_destroy_marked == 0) sae::mark_source_deferred_destroy(store, id);
  StandardDeathBlock failure = StandardDeathBlock::of(StandardDeathBlock::Kind::Split);
  if (stopped != nullptr) failure.split = *stopped;
  if (qel_core::verbose()) {
    fmt::print(stderr, "{} {}: split stopped ({}); removed without its remaining children\n", texts.who, id,
               debug_text(failure));
  }
  return failure;
}

}  // namespace qel_game::single_type_ground::death
