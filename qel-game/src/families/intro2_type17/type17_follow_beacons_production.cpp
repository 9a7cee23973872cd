/*
 * Runs one scheduler frame for a type-17 follower and returns the owner to run next, with an
 * outcome describing the frame. The tick function looks up the type's row, then dispatches on the
 * owner's form to acquire() or follow(). A handoff in acquire() yields a following owner, which
 * takes the other path when it is next ticked. An empty successor ends this owner, either because
 * it was dropped or because a dying owner replaces it. State lives in the entity store and the
 * owner is passed by value, so callers must store the returned successor.
 */
#include "qel_game/families/intro2_type17/type17_follow_beacons_production.hpp"

#include <fmt/format.h>

#include <array>
#include <variant>

#include "qel_core/overloaded.hpp"
#include "qel_game/families/common/follow_beacons.hpp"
#include "qel_game/families/intro2_type17/live.hpp"
#include "qel_game/families/intro2_type17/type17_follow_beacons_live.hpp"

namespace qel_game::type17_follow_beacons_production {

namespace {

namespace live17 = type17_follow_beacons_live;
using Kind = Type17FollowBeaconsTickOutcome::Kind;
constexpr std::uint32_t FOLLOWER_TYPE = 17;
constexpr std::uint32_t FOLLOWER_DETAILED_BIT = 0x2000000;

// Indexed by the numeric value of the error's kind, so position is what ties a name to its kind.
// Inserting or reordering entries shifts every name after them.
constexpr std::array<const char*, 24> VALIDATION_NAMES = {
    "EntityInactive",
    "UnexpectedEntityType",
    "OwnerRuntimeMismatch",
    "MissingInitializer",
    "UnexpectedMetadataCommonAxisDescriptor",
    "ComponentTopologyUnresolved",
    "UnexpectedComponentTopology",
    "SubADescriptorUnresolved",
    "SubADescriptorAbsent",
    "UnexpectedSubATargetSpeedBase",
    "SubHDescriptorUnresolved",
    "SubHDescriptorAbsent",
    "UnexpectedSubHDescriptorRecordCount",
    "SubARuntimeUnresolved",
    "SubARuntimeAbsent",
    "SubHRuntimeUnresolved",
    "SubHRuntimeAbsent",
    "UnexpectedSubHRuntimeRecordCount",
    "ActorCommonAxisDescriptorUnresolved",
    "UnexpectedActorCommonAxisDescriptor",
    "BehaviorContextUnresolved",
    "BehaviorContextAbsent",
    "UnexpectedBehaviorContext",
    "TaskLeaseChanged",
};

// The bound check keeps a kind beyond the table from reading past its end: 1 gives
// "UnexpectedEntityType", 24 gives "Validation".
std::string validation_text(const live17::Type17FollowValidationError& error) {
  const auto k = static_cast<std::size_t>(error.kind);
  return k < VALIDATION_NAMES.size() ? VALIDATION_NAMES[k] : "Validation";
}

std::string acquisition_text(const live17::Type17FollowAcquisitionError& error) {
  return std::visit(qel_core::Overloaded{
                        [](const live17::Type17FollowValidationError& e) { return validation_text(e); },
                        [](const follow_beacons::live_acquisition::FollowBeaconAcquisitionError& e) {
                          return fmt::format("Scoring({}, candidate {})", e.code(), e.id);
                        },
                    },
                    error);
}

// Whether the following task's clock has passed its 9000 ms.
bool following_clock_passed(const entity::EntityManager& store, std::uint32_t id, actor_task_owner::ActorTaskId task) {
  // Every link of this lookup may be absent: the entity, its task wrapper, the wrapper's state, or
  // a state of the FollowBeaconsFollowing family. Any gap leaves the pointer null and the answer
  // false, so callers need not check first.
  const entity::Entity* actor = store.find_entity(id);
  const auto* wrapper = actor != nullptr ? actor->actor_tasks.wrappers().find(task) : nullptr;
  const auto* following =
      wrapper != nullptr && wrapper->state
          ? wrapper->state->get_if<actor_task_dispatcher::ActorTaskRuntimeFamily::FollowBeaconsFollowing>()
          : nullptr;
  // The comparison is strict: 9000 ms gives false, 9001 gives true.
  return following != nullptr && following->lifetime.elapsed_ms > follow_beacons::FOLLOW_BEACONS_LIFETIME_MS;
}

// Leaves handed_off, long_follow and reason false; callers that need them set them on the returned
// value.
Type17FollowBeaconsTickOutcome said(Kind kind, std::uint32_t id, std::uint32_t target = 0, std::string detail = {}) {
  Type17FollowBeaconsTickOutcome o;
  o.kind = kind;
  o.entity_id = id;
  o.target_id = target;
  o.detail = std::move(detail);
  return o;
}

// The empty successor is what ends the owner. The refused flag becomes the outcome's reason,
// separating a failed check from an actor that has left the store.
Type17FollowBeaconsTick dropped(std::uint32_t id, bool refused, std::string detail = {}) {
  Type17FollowBeaconsTickOutcome o = said(Kind::Dropped, id, 0, std::move(detail));
  o.reason = refused;
  return {std::nullopt, std::move(o)};
}

Type17FollowBeaconsTick acquire(const Type17FollowBeaconsAcquiringOwner& acquiring, entity::EntityManager& store,
                                const entity::EntityTypeRuntimeMetadata& metadata, const Type17FollowWorld& world) {
  const std::uint32_t id = acquiring.entity_id;
  // Tested before the handoff so that a vanished actor is reported with reason false and not as a
  // validation refusal.
  if (store.find_entity(id) == nullptr) return dropped(id, false);
  const live17::Type17FollowAcquisition acquired = live17::acquire_and_handoff(acquiring, store, metadata, world.fx.random);
  if (!acquired) {
    // A candidate that could not be scored ends this frame's scan only.
    if (std::holds_alternative<live17::Type17FollowValidationError>(acquired.error())) {
      // A validation error ends the owner, since the actor or its type no longer fits what
      // following needs.
      return dropped(id, true, acquisition_text(acquired.error()));
    }
    // The same acquiring owner is returned, so the next frame scans again; the scoring error
    // survives only as the outcome's detail.
    return {Type17FollowBeaconsOwner{acquiring, id}, said(Kind::Acquiring, id, 0, acquisition_text(acquired.error()))};
  }
  // Success with an empty optional means no handoff took place, and the acquiring owner stays
  // unchanged for another scan.
  if (!*acquired) return {Type17FollowBeaconsOwner{acquiring, id}, said(Kind::Acquiring, id)};
  const live17::Type17FollowHandedOff& handed = **acquired;
  // The primary task id from the handoff is stored here because follow() later compares it with
  // the task in the actor's Primary slot.
  const Type17FollowBeaconsFollowingOwner following{handed.primary_task_id, id, handed.target_id};
  // The handoff frame still reports Acquiring, with handed_off set. No walk runs in it; walking
  // begins when the returned following owner is ticked.
  Type17FollowBeaconsTickOutcome o = said(Kind::Acquiring, id, handed.target_id);
  o.handed_off = true;
  return {Type17FollowBeaconsOwner{following, id}, std::move(o)};
}

Type17FollowBeaconsTick follow(const Type17FollowBeaconsFollowingOwner& following, entity::EntityManager& store,
                               const entity::EntityTypeRuntimeMetadata& metadata, const Type17FollowWorld& world) {
  using actor_task_owner::ActorTaskSlot;
  const std::uint32_t id = following.entity_id;
  entity::Entity* actor = store.find_entity(id);
  if (actor == nullptr) return dropped(id, false);
  if (auto valid = live17::validate_following_owner(following, *actor, metadata); !valid) {
    return dropped(id, true, validation_text(valid.error()));
  }
  const Type17FollowBeaconsOwner kept{following, id};
  const auto* wrapper = actor->actor_tasks.wrappers().find(following.primary_task_id);
  // The visit needs this exact task in the Primary slot, alive, outside its own callback and with
  // state. The record and terrain tests also guard the dereferences below. The null test on the
  // wrapper must stay ahead of its flags. A failure keeps the owner, so the next frame tries
  // again.
  if (actor->actor_tasks.task_in_slot(ActorTaskSlot::Primary) != following.primary_task_id || wrapper == nullptr ||
      !wrapper->flags.alive || wrapper->flags.in_callback || !wrapper->state || !actor->intro2_type17 ||
      world.terrain == nullptr) {
    return {kept, said(Kind::Blocked, id, following.target_handle)};
  }
  // The mover mode is true while the detailed bit is clear: flags of 0 give true, 0x2000000 gives
  // false.
  const intro2_type17::mover::Intro2Type17TickContext context{
      .metadata = metadata,
      .terrain = *world.terrain,
      .elapsed_micros = world.elapsed_micros,
      .sub_d_step_scale = world.elapsed_micros,
      .mover_mode = (actor->state_flags.value & FOLLOWER_DETAILED_BIT) == 0};
  // The mover's steering state goes back to the actor whatever the frame's end.
  intro2_type17::Intro2Type17Record record = std::move(*actor->intro2_type17);
  // The walk gets the mutable store and works on a local record, so the earlier actor pointer is
  // not used past this point. Later steps look the entity up again by id.
  const auto walked = intro2_type17::live::tick_follower_following(store, id, record, context, world.fx);
  if (entity::Entity* after = store.find_entity(id)) after->intro2_type17 = std::move(record);
  // An error, true and false become the mover's text, "Tagged" and "Continue". None of them drops
  // the owner here.
  std::string visit = !walked ? intro2_type17::debug_text(walked.error()) : *walked ? "Tagged" : "Continue";
  // Read after the walk but before the contact step, so the flag describes the following task as
  // the walk left it.
  const bool long_follow = following_clock_passed(store, id, following.primary_task_id);
  // After the walk, the objects it ran into: a refused contact keeps the
  // owner for the next frame; a lethal one hands the follower to its dying.
  std::optional<Type17CommonDyingOwner> dying;
  // Contact is skipped when the walk failed, when no contact world was given, or when the walk
  // removed the actor.
  if (walked && world.contact != nullptr && store.find_entity(id) != nullptr) {
    const type17_static_contact_live::Type17FollowStaticContactOutcome contact =
        type17_static_contact_live::resolve_type17_follow_static_contact(store, following, metadata, *world.contact);
    if (contact.kind == type17_static_contact_live::Type17FollowStaticContactOutcome::Kind::Blocked) {
      // This outcome replaces the walk's, so the visit text and the long_follow flag are not
      // reported for a blocked contact.
      return {kept, said(Kind::Blocked, id, following.target_handle, type17_static_contact_live::debug_text(contact))};
    }
    if (const auto* died = contact.death()) dying = Type17CommonDyingOwner{died->entity_id};
  }
  Type17FollowBeaconsTickOutcome o = said(Kind::Following, id, following.target_handle, std::move(visit));
  o.long_follow = long_follow;
  // The kind stays Following even though the follower died; callers must look at dying, not at the
  // kind, to start the replacement owner.
  if (dying) return {std::nullopt, std::move(o), dying};
  // An actor that vanished during the walk also ends here with its owner kept; the next tick finds
  // no entity and drops it.
  return {kept, std::move(o)};
}

}  // namespace

// Needs more than 17 type rows, because the type number is the index: 17 rows end at index 16 and
// are refused, 18 are enough.
Type17FollowBeaconsTick tick_type17_follow_beacons_scheduler_owner(const Type17FollowBeaconsOwner& owner,
                                                                    entity::EntityManager& store,
                                                                    const Type17FollowWorld& world) {
  // 1. The type's row (nothing in the frame writes the type rows).
  if (store.type_metadata.size() <= FOLLOWER_TYPE) return dropped(owner.entity_id, true, "type metadata");
  // This reference into the store is held for the whole frame while the store is also passed on as
  // mutable, so the rows must not be resized or replaced meanwhile.
  const entity::EntityTypeRuntimeMetadata& metadata = std::as_const(store.type_metadata)[FOLLOWER_TYPE];
  return std::visit(qel_core::Overloaded{
                        [&](const Type17FollowBeaconsAcquiringOwner& a) { return acquire(a, store, metadata, world); },
                        [&](const Type17FollowBeaconsFollowingOwner& f) { return follow(f, store, metadata, world); },
                    },
                    owner.form);
}

// Doubled braces print as single ones, and handed_off shows the target's id: entity 5 handed to 9
// reads "Acquiring { entity_id: 5, handed_off: 9 }".
std::string debug_text(const Type17FollowBeaconsTickOutcome& o) {
  switch (o.kind) {
    case Kind::Acquiring:
      if (o.handed_off) return fmt::format("Acquiring {{ entity_id: {}, handed_off: {} }}", o.entity_id, o.target_id);
      return o.detail.empty() ? fmt::format("Acquiring {{ entity_id: {} }}", o.entity_id)
                              : fmt::format("Acquiring {{ entity_id: {}, scan: {} }}", o.entity_id, o.detail);
    case Kind::Following:
      return fmt::format("Following {{ entity_id: {}, target_id: {}, visit: {}{} }}", o.entity_id, o.target_id,
                         o.detail, o.long_follow ? ", long follow" : "");
    case Kind::Blocked:
      return o.detail.empty() ? fmt::format("Blocked {{ entity_id: {} }}", o.entity_id)
                              : fmt::format("Blocked {{ entity_id: {}, static contact: {} }}", o.entity_id, o.detail);
    // Leaves the switch for the shared return below, so the function still returns text for a kind
    // that matches no case.
    case Kind::Dropped:
      break;
  }
  return o.detail.empty() ? fmt::format("Dropped {{ entity_id: {}, reason: {} }}", o.entity_id, o.reason)
                          : fmt::format("Dropped {{ entity_id: {}, reason: {} ({}) }}", o.entity_id, o.reason,
                                        o.detail);
}

}  // namespace qel_game::type17_follow_beacons_production
