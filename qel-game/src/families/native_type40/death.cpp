#include "qel_game/families/native_type40/death.hpp"

#include <fmt/core.h>

#include "qel_core/fatal.hpp"
#include "qel_core/verbose.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/native_ground_actor/live.hpp"
#include "qel_game/families/native_type40/profile.hpp"
#include "qel_game/families/native_type56/profile.hpp"
#include "qel_game/population/native_type56_construction.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::native_type40::death {

namespace {

namespace sd = single_type_ground::death;
namespace sae = split_and_explode;
using K = Type40DeathBlock::Kind;
using entity_behavior::BehaviorContextRuntime;

constexpr std::uint32_t TYPE = 40;
constexpr std::uint32_t CAPTURE_PEOPLE = entity_behavior::behavior_class::CAPTURE_PEOPLE;
constexpr std::uint32_t SEARCH_AND_ATTACK = entity_behavior::behavior_class::SEARCH_AND_ATTACK_TARGET;

Type40DeathBlock blocked(K kind) { return Type40DeathBlock::of(kind); }

// The actor under the type's allocation check, its block naming it by the
// store's present lease; else null.
const entity::Entity* allocated(const entity::EntityManager& store, std::uint32_t id) {
  const entity::Entity* e = store.find_entity(id);
  if (e == nullptr || !allocation_authenticates(*e)) return nullptr;
  if (!e->type40_runtime) qel_core::fatal_stop("an allocated type-40 actor carries its block");
  const Type40Runtime& block = *e->type40_runtime;
  if (block.entity_id != id || block.allocation_handle != store.actor_lease(id)) return nullptr;
  return e;
}

// The actor again, within one death: it cannot have left the store.
entity::Entity& refound(entity::EntityManager& store, std::uint32_t id) {
  entity::Entity* e = store.find_entity(id);
  if (e == nullptr || !e->type40_runtime) {
    qel_core::fatal_stop("a dying type-40 actor stays in the store with its block for the length of its death");
  }
  return *e;
}

// A field that names no sound and no attachment.
bool clear_source_field(std::uint16_t field) { return field != 2 && (field & 1) == 0; }
bool clear_death_sound(const entity::Entity& e) {
  const auto* sound = e.checked_hit.death_sound.known_value();
  return sound != nullptr && !*sound;
}

// The behaviour a type-40 actor may die from: its search or its capture, in
// an initial or first alternate style without a death routine of its own.
bool dies_from(const BehaviorContextRuntime& context) {
  const entity_behavior::BehaviorProgram* program = context.descriptor.program();
  const entity_behavior::BehaviorStyle* style = context.active_style.audited();
  if (program == nullptr || style == nullptr) return false;
  if (program->class_id != CAPTURE_PEOPLE && program->class_id != SEARCH_AND_ATTACK) return false;
  return style->variant <= 1 && !style->death_callback_address;
}

// The split's family side: each child a type-56 actor born from the
// request, its owner handed to the custody.
class Type40SplitMember final : public sae::SplitAndExplodeMember {
 public:
  sae::SplitMemberRow row() const override { return sae::TYPE40_SPLIT; }

  sae::ChildConstructionOutcome construct_child(entity::EntityManager& store, const sae::ChildCreationRecord& record,
                                                const resource_cache::ResourceCache& cache, world_fx::WorldFx& fx,
                                                std::uint32_t stamp) override {
    namespace c56 = entity::native_type56_construction;
    const c56::SplitChildRequest request{
        .requested_handle = record.zero,
        .child_type = record.child_type,
        .position_xy = record.position_xy,
        .position_z = record.position_z,
        .velocity = {record.velocity_x, record.velocity_y, record.velocity_z},
        .pose = {record.heading, static_cast<std::uint16_t>(record.second_angle),
                 static_cast<std::uint16_t>(record.third_angle)},
        .flag = record.player_kill,
    };
    auto owner = c56::construct_native_type56<native_type56::Type56Profile>(store, request, cache, fx, stamp);
    if (!owner) return sae::ChildFailed{c56::debug_text(owner.error())};
    built_ = std::move(*owner);
    return sae::ChildBuilt{built_->entity_id};
  }

  std::optional<std::string> register_child(specialized_actor_task_production::native_ground::NativeGroundTaskCustody& custody,
                                            entity::EntityManager&, std::uint32_t child_id) override {
    if (!built_ || built_->entity_id != child_id) qel_core::fatal_stop("a split child is registered as it was built");
    auto registered = custody.register_split_type56_child(std::move(*built_));
    built_.reset();
    if (!registered) return std::string(registered.error());
    return std::nullopt;
  }

 private:
  std::optional<NativeGroundActorOwner<Type56Profile>> built_;
};

}  // namespace

std::optional<sae::SplitAndExplodeBlock> Type40SplitHost::mark_source_deferred_destroy(entity::EntityManager& store,
                                                                                       std::uint32_t source_id) {
  return sae::mark_source_deferred_destroy(store, source_id);
}

bool finished_terminal_authenticates(const entity::EntityManager& store, std::uint32_t id) {
  const entity::Entity* e = allocated(store, id);
  if (e == nullptr || !sd::destroy_pending(store, id)) return false;
  const auto& record = e->type40_runtime->death;
  const entity_behavior::BehaviorProgram* program = entity_behavior::audited_behavior_program(SPLIT_AND_EXPLODE_CLASS);
  if (!record.context_copy || program == nullptr) return false;
  if (record.terminal_phase == SPLIT_RUNNING || record.terminal_phase == SPLIT_STOPPED) return false;
  if ((record.split_destroy_marked & 1) == 0) return false;
  const BehaviorContextRuntime* current = sd::present_context(*e);
  if (current == nullptr || !(*current == *record.context_copy)) return false;
  if (!(record.context_copy->descriptor == entity_behavior::BehaviorDescriptorIdentity::named(*program))) return false;
  const entity_behavior::BehaviorStyle* style = record.context_copy->active_style.audited();
  if (style == nullptr || style->frame_address != SPLIT_AND_EXPLODE_FRAME) return false;
  const entity::RetailStateWord s = e->state_flags;
  if ((s.value & sd::FINISHED_DEATH_BITS) != sd::FINISHED_DEATH_BITS ||
      (s.known_mask & sd::FINISHED_DEATH_BITS) != sd::FINISHED_DEATH_BITS) {
    return false;
  }
  return sd::task_slots_empty(*e);
}

Type40DeathOutcome begin_type40_standard_death(entity::EntityManager& store, std::uint32_t id,
                                               const Type40DeathContext& context) {
  // 1. The actor and its block.
  const entity::Entity* actor = allocated(store, id);
  if (actor == nullptr) return blocked(K::Allocation);
  // 2. Its entry state.
  if (auto answer = sd::entry_answer(*actor, [&] { return finished_terminal_authenticates(store, id); })) {
    return *answer;
  }
  // 3. Its owner stands at a completed boundary.
  const auto owner = native_ground_actor::live::NativeGroundActorOwner<Type40Profile>::adopt(store, id);
  if (!owner) return blocked(K::Graph);
  if (!owner->completed_mutation_boundary(store)) return Type40DeathBlock::runtime(sd::COMPLETED_NATIVE_TASK_CUSTODY);
  // 4. The type's row is the game data's own.
  if (store.type_metadata.size() <= TYPE || !authenticate_metadata(store.type_metadata[TYPE]) ||
      !sd::row_is_game_data(store, context.resources, TYPE)) {
    return blocked(K::Metadata);
  }
  // 5. No other death has begun on it.
  actor = store.find_entity(id);
  if (!clear_source_field(actor->looping_sound_attachment) || !clear_death_sound(*actor)) {
    return Type40DeathBlock::runtime(sd::TERMINAL_SOURCE_FIELDS);
  }
  if (auto started = sd::terminal_not_started(store, *actor)) return *started;
  if (actor->type40_runtime->death.context_copy) return Type40DeathBlock::runtime(sd::TERMINAL_SOURCE_FIELDS);
  // 6. and 7. The behaviour it dies from, and "Split And Explode".
  const BehaviorContextRuntime* current = sd::present_context(*actor);
  if (current == nullptr || !dies_from(*current)) return blocked(K::Graph);
  if (entity_behavior::audited_behavior_program(SPLIT_AND_EXPLODE_CLASS) == nullptr) return blocked(K::Metadata);
  const std::optional<BehaviorContextRuntime> dying = sd::death_context(*current, SPLIT_AND_EXPLODE_CLASS);
  if (!dying) return blocked(K::Graph);

  // 8. The commit.
  entity::Entity& e = refound(store, id);
  const std::uint64_t handle = e.type40_runtime->allocation_handle;
  const std::uint32_t block_id = e.type40_runtime->allocation_entity_id;
  sd::commit_dying(e);
  e.behavior_context = entity_collision_state::RetailOptional<BehaviorContextRuntime>::known(*dying);
  e.type40_runtime->death = {.context_copy = *dying, .terminal_phase = SPLIT_RUNNING};

  // 9. The split.
  sae::SplitAndExplodeExecution execution = sae::SplitAndExplodeExecution::for_source(id);
  Type40SplitMember member;
  sae::SplitAndExplodeResult result;
  execution.execute(result, member,
                    {.store = store,
                     .cache = context.resources,
                     .world_fx = context.world_fx,
                     .custody = context.custody,
                     .stamp = context.tick});

  // 10. to 12. What the split left.
  entity::Entity* after = store.find_entity(id);
  if (after == nullptr) return blocked(K::Allocation);
  if (!after->type40_runtime || !after->type40_runtime->death.context_copy) {
    qel_core::fatal_stop("a splitting type-40 actor keeps its block and its death's behaviour");
  }
  auto& record = after->type40_runtime->death;
  record.split_destroy_marked = execution.source_destroy_marked;
  if (const auto* executed = std::get_if<sae::split_result::Executed>(&result)) {
    record.terminal_phase = executed->disposition;
    if ((execution.source_destroy_marked & 1) == 0) return Type40DeathBlock::runtime(NO_DEFERRED_PUBLICATION);
    return single_type_ground::death::DeathPublished{*dying, handle, block_id, true};
  }
  const auto* stopped = std::get_if<sae::split_result::Blocked>(&result);
  record.terminal_phase = SPLIT_STOPPED;
  record.terminal_phase_byte = stopped != nullptr ? static_cast<std::uint8_t>(stopped->phase) : 0;
  // A stopped split would leave the actor dying for ever: it is removed all
  // the same (the children it built stay).
  if (execution.source_destroy_marked == 0) Type40SplitHost::mark_source_deferred_destroy(store, id);
  Type40DeathBlock failure = blocked(K::Split);
  if (stopped != nullptr) failure.split = *stopped;
  if (qel_core::verbose()) {
    fmt::print(stderr, "Type-40 entity {}: split stopped ({}); removed without its remaining children\n", id,
               single_type_ground::death::debug_text(failure));
  }
  return failure;
}

}  // namespace qel_game::native_type40::death
