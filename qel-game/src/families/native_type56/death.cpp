/*
 * Ends a type-56 actor in two phases: a run of checks that can each refuse, then a commit with no
 * refusal in it. The commit switches the actor to "Die Quietly", empties its task slots, keeps a
 * copy of the new context in its block and queues the destroy. A later call recognises that
 * finished state by testing the same pieces: the copy, the program, the state bits, the empty
 * slots and the pending destroy.
 */
#include "qel_game/families/native_type56/death.hpp"

#include "qel_core/fatal.hpp"
#include "qel_game/families/common/native_ground_actor/live.hpp"
#include "qel_game/families/native_type56/profile.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::native_type56::death {

namespace {

namespace sd = single_type_ground::death;
using K = Type56DeathBlock::Kind;
using entity_behavior::BehaviorContextRuntime;
namespace bc = entity_behavior::behavior_class;

constexpr std::uint32_t TYPE = 56;
// Tags use bit 0 for "present", so 2 also reads as absent when only that bit is tested. Callers
// must compare with this value first.
constexpr std::uint16_t UNKNOWN = 2;

Type56DeathBlock blocked(K kind) { return Type56DeathBlock::of(kind); }

// The actor's own death sound agrees with its type's: both none, or the same sound.
bool death_sound_agrees(const entity::Entity& e, const entity_collision_state::CommonDyingTypeRecord& row) {
  // An own sound that is not known agrees with nothing, not even with a type that has none.
  const auto* own = e.checked_hit.death_sound.known_value();
  if (own == nullptr) return false;
  if (!*own) return (row.death_sound_tag & 1) == 0;
  return (row.death_sound_tag & 1) != 0 && row.death_sound_id == **own;
}

// The behaviour a type-56 actor may die from: its search or its flight in an
// initial or first alternate style, or its infection in the initial one,
// none with a death routine of its own.
bool dies_from(const BehaviorContextRuntime& context) {
  const entity_behavior::BehaviorProgram* program = context.descriptor.program();
  const entity_behavior::BehaviorStyle* style = context.active_style.audited();
  // The program and style are tested for null before the class is looked at, and a style with its
  // own death callback is turned away whatever its class.
  if (program == nullptr || style == nullptr || style->death_callback_address) return false;
  switch (program->class_id) {
    case bc::RUN_AWAY:
    case bc::SEARCH_AND_ATTACK_TARGET: return style->variant <= 1;
    case bc::DEFECATE_MORBEX: return style->variant == 0;
    default: return false;
  }
}

}  // namespace

// Each condition mirrors something the commit leaves behind, so a change to the commit must be
// matched here or finished deaths stop being recognised.
bool finished_terminal_authenticates(const entity::EntityManager& store, std::uint32_t id) {
  if (!manager_allocation_authenticates(store, id) || !sd::destroy_pending(store, id)) return false;
  const entity::Entity* e = store.find_entity(id);
  if (e == nullptr || !e->type56_runtime || !e->type56_runtime->death.context_copy) return false;
  const BehaviorContextRuntime& copy = *e->type56_runtime->death.context_copy;
  const BehaviorContextRuntime* current = sd::present_context(*e);
  // The context must still equal the copy taken at death; a behaviour switched afterwards makes
  // the answer false.
  if (current == nullptr || !(*current == copy)) return false;
  const entity_behavior::BehaviorProgram* program = entity_behavior::audited_behavior_program(DIE_QUIETLY_CLASS);
  if (program == nullptr || !(copy.descriptor == entity_behavior::BehaviorDescriptorIdentity::named(*program))) {
    return false;
  }
  const entity::RetailStateWord s = e->state_flags;
  // Both words are tested because a bit counts only when its value is set and its known mask says
  // that value is established.
  if ((s.value & sd::FINISHED_DEATH_BITS) != sd::FINISHED_DEATH_BITS ||
      (s.known_mask & sd::FINISHED_DEATH_BITS) != sd::FINISHED_DEATH_BITS) {
    return false;
  }
  return sd::task_slots_empty(*e);
}

Type56DeathOutcome begin_type56_standard_death(entity::EntityManager& store, std::uint32_t id, world_fx::WorldFx& fx) {
  // 1. The actor and its block.
  const entity::Entity* actor = store.find_entity(id);
  if (actor == nullptr || !manager_allocation_authenticates(store, id)) return blocked(K::Allocation);
  // 2. Its entry state.
  if (auto answer = sd::entry_answer(*actor, [&] { return finished_terminal_authenticates(store, id); })) {
    return *answer;
  }
  // 3. Its owner stands at a completed boundary.
  const auto owner = native_ground_actor::live::NativeGroundActorOwner<Type56Profile>::adopt(store, id);
  if (!owner) return blocked(K::Graph);
  if (!owner->completed_mutation_boundary(store)) return Type56DeathBlock::runtime(sd::COMPLETED_NATIVE_TASK_CUSTODY);
  // 4. The type's row, with a death sound it defines.
  if (store.type_metadata.size() <= TYPE || !authenticate_metadata(store.type_metadata[TYPE])) return blocked(K::Metadata);
  const entity_collision_state::CommonDyingTypeRecord& row = store.type_metadata[TYPE].common_dying;
  // This must precede the sound comparison, where an unknown tag of 2 would pass for "no sound"
  // because its bit 0 is clear.
  if (row.death_sound_tag == UNKNOWN) return blocked(K::Metadata);
  // 5. No other death has begun on it.
  actor = store.find_entity(id);
  // The actor may not hold a looping sound, nor one whose state is unknown: attachment values 2
  // and 1 are both refused, 0 goes on.
  if (!death_sound_agrees(*actor, row) || actor->looping_sound_attachment == UNKNOWN ||
      (actor->looping_sound_attachment & 1) != 0) {
    return Type56DeathBlock::runtime(sd::TERMINAL_SOURCE_FIELDS);
  }
  if (auto started = sd::terminal_not_started(store, *actor)) return *started;
  // 6. and 7. The behaviour it dies from, and "Die Quietly".
  const BehaviorContextRuntime* current = sd::present_context(*actor);
  if (current == nullptr || !dies_from(*current)) return blocked(K::Graph);
  // The quiet context is derived from the current one before anything is committed, so a failure
  // here is still an ordinary refusal.
  const std::optional<BehaviorContextRuntime> quiet = sd::death_context(*current, DIE_QUIETLY_CLASS);
  if (!quiet) return blocked(K::Graph);

  // 8. The commit.
  entity::Entity* found = store.find_entity(id);
  // The actor passed its checks above, so losing it or its block now is a broken invariant and
  // stops the program.
  if (found == nullptr || !found->type56_runtime) {
    qel_core::fatal_stop("a dying type-56 actor stays in the store with its block for the length of its death");
  }
  entity::Entity& e = *found;
  // Position, handle and block id are read before the commit starts; the sound and the returned
  // outcome use these values.
  const std::uint64_t position = e.position_raw();
  const std::uint64_t handle = e.type56_runtime->allocation_handle;
  const std::uint32_t block_id = e.type56_runtime->allocation_entity_id;
  sd::commit_dying(e);
  if ((row.death_sound_tag & 1) != 0) fx.emit_networked_positional_sound_raw(row.death_sound_id, position);
  e.behavior_context = entity_collision_state::RetailOptional<BehaviorContextRuntime>::known(*quiet);
  for (const auto slot : actor_task_owner::ACTOR_TASK_SLOTS) e.actor_tasks.clear_slot_with_retirement(slot);
  // The same value goes into the entity's context and into the block, which is the equality the
  // finished test relies on.
  e.type56_runtime->death.context_copy = *quiet;
  split_and_explode::mark_source_deferred_destroy(store, id);  // the terminal bits, and the queue
  return single_type_ground::death::DeathPublished{*quiet, handle, block_id, true};
}

}  // namespace qel_game::native_type56::death
