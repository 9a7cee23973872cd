/*
 * Decides whether the tasks a live actor holds agree with a given frame address, and provides
 * small reads of actors, records and owner views: program key, allocation origin, slot ids,
 * whether the tasks are at rest and whether two views match. A graph here means which task family
 * sits in each of the three slots. The actor is only read, never changed.
 */
#include "qel_game/families/common/native_ground_actor/live.hpp"

namespace qel_game::native_ground_actor::live::adoption {

namespace {

using F = actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_owner::ActorTaskSlot;

const ActorTaskRuntime* slot_state(const entity::Entity& actor, ActorTaskSlot slot) {
  return actor.actor_task_state(slot);
}
bool holds(const entity::Entity& actor, ActorTaskSlot slot, F family) {
  const ActorTaskRuntime* state = slot_state(actor, slot);
  return state != nullptr && state->family() == family;
}
bool free_slot(const entity::Entity& actor, ActorTaskSlot slot) { return slot_state(actor, slot) == nullptr; }
// A family left empty means the slot must be free, not that it is ignored. A wander in Primary
// with a location acquisition in Secondary therefore passes for 0x4C7BB8 but fails for 0x4C79C0,
// which wants Secondary free.
bool holds_graph(const entity::Entity& actor, std::optional<F> primary, std::optional<F> secondary,
                 std::optional<F> tertiary) {
  const auto matches = [&](ActorTaskSlot slot, std::optional<F> family) {
    return family ? holds(actor, slot, *family) : free_slot(actor, slot);
  };
  return matches(ActorTaskSlot::Primary, primary) && matches(ActorTaskSlot::Secondary, secondary) &&
         matches(ActorTaskSlot::Tertiary, tertiary);
}

constexpr std::uint32_t SHARED_RETARGET_FIXED_LIFETIME_MS = 5000;

// Call this only once RunAway is known to be in Primary, since the slot state is read as that
// family directly. An unknown handle and a known but empty one both answer false, so a task is
// never matched against a missing target.
bool run_away_tracks_target(const entity::Entity& actor) {
  const entity_behavior::BehaviorContextRuntime* context = behavior_context_of(actor);
  const auto* handle = context->target_handle_at_0x08.known_value();
  if (handle == nullptr || !handle->has_value()) return false;
  const auto* run_away = slot_state(actor, ActorTaskSlot::Primary)->get_if<F::RunAway>();
  return run_away->private_state.tracked_entity_handle == **handle;
}

}  // namespace

std::optional<std::uint32_t> program_key(const entity_behavior::BehaviorContextRuntime& context) {
  const entity_behavior::BehaviorProgram* program = context.descriptor.program();
  if (program == nullptr) return std::nullopt;
  return program->class_id;
}

// The row is asked first, so an address it does not list fails whatever the actor is doing. A
// listed address with no case below fails too, so a new one needs its own case.
bool frame_address_rule_holds(const GroundProfileRow& row, const entity::Entity& actor, std::uint32_t frame_address,
                              bool (*allocation_authenticates)(const entity::Entity&)) {
  if (!row.lists_frame_address(frame_address)) return false;
  switch (frame_address) {
    case 0x4C7C00:
    case 0x4C7A98:
      return allocation_authenticates(actor) && search::pursuing_graph_holds(actor);
    case 0x4C7BB8:
      return holds_graph(actor, F::OrdinaryType9Wander, F::GuardLocationAcquisition, std::nullopt);
    case 0x4C79C0:
      return holds_graph(actor, F::OrdinaryType9Wander, std::nullopt, std::nullopt);
    case 0x4C7930: {
      if (!holds_graph(actor, F::SharedRetarget, std::nullopt, std::nullopt)) return false;
      // The graph check above guarantees that Primary holds this family, which is why the pointer
      // is used directly.
      const auto* retarget = slot_state(actor, ActorTaskSlot::Primary)->get_if<F::SharedRetarget>();
      // A retarget with another lifetime has the same graph, so the 5000 ms must match as well.
      return retarget->lifetime_ms == SHARED_RETARGET_FIXED_LIFETIME_MS;
    }
    case 0x4C7738: {
      if (!holds_graph(actor, F::TrashFurniture, std::nullopt, std::nullopt)) return false;
      const auto* trash = slot_state(actor, ActorTaskSlot::Primary)->get_if<F::TrashFurniture>();
      return trash->kind_filter == TrashFurnitureTaskState::ANY_KIND;
    }
    case 0x4C7A50:
    case 0x4C7618:
      return holds_graph(actor, F::SharedRetarget, F::TargetAcquisition, std::nullopt);
    case 0x4C7B28:
      return holds_graph(actor, F::SharedRetarget, F::FollowBeaconAcquisition, std::nullopt);
    case 0x4C7B70:
      return holds_graph(actor, F::FollowBeaconsFollowing, std::nullopt, std::nullopt);
    case 0x4C7E88: {
      if (!holds_graph(actor, F::DefecateMorbexWander, std::nullopt, F::DefecateMorbexTerrain)) return false;
      // Only a terrain task that runs for good belongs to the wandering style.
      const auto* terrain = slot_state(actor, ActorTaskSlot::Tertiary)->get_if<F::DefecateMorbexTerrain>();
      return terrain->lifetime_ms == 0;
    }
    case 0x4C7660:
      return holds_graph(actor, F::RunAway, std::nullopt, std::nullopt) && run_away_tracks_target(actor);
    case GUN_TURRET_FRAME_ADDRESS:
      return allocation_authenticates(actor) && holds_graph(actor, std::nullopt, std::nullopt, F::Intro2GunTurret);
    default:
      return false;
  }
}

// `ByRecordKind` leaves the choice to the record; a rule that is neither `Authored` nor that one
// gives a dynamic origin. Authored origins are built from the spawn index, dynamic ones from the
// lease.
NativeGroundAllocationOrigin origin_of(GroundOriginRule rule, const NativeGroundFamilyRecord& record) {
  const bool authored = rule == GroundOriginRule::Authored || (rule == GroundOriginRule::ByRecordKind &&
                                                               record.kind == NativeGroundFamilyRecord::Kind::Authored);
  return authored ? NativeGroundAllocationOrigin::authored(record.spawn_index)
                  : NativeGroundAllocationOrigin::dynamic(record.lease);
}

std::array<std::optional<actor_task_owner::ActorTaskId>, 3> slot_ids(const entity::Entity& actor) {
  return {actor.actor_tasks.task_in_slot(ActorTaskSlot::Primary),
          actor.actor_tasks.task_in_slot(ActorTaskSlot::Secondary),
          actor.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary)};
}

// Free slots are skipped, so an actor without tasks is at rest. A slot id with no wrapper behind
// it counts as not at rest, as does a task that is no longer alive or is inside its callback.
bool tasks_at_rest(const entity::Entity& actor) {
  for (const auto& id : slot_ids(actor)) {
    if (!id) continue;
    const auto* wrapper = actor.actor_tasks.wrappers().find(*id);
    if (wrapper == nullptr || !wrapper->flags.alive || wrapper->flags.in_callback) return false;
  }
  return true;
}

bool same_view(const NativeGroundActorOwnerView& a, const NativeGroundActorOwnerView& b) {
  return a.task_slots == b.task_slots && a.behavior_context == b.behavior_context && a.frame_token == b.frame_token &&
         a.entity_id == b.entity_id && a.blocked_prefix == b.blocked_prefix;
}

}  // namespace qel_game::native_ground_actor::live::adoption
