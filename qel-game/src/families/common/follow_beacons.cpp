/*
 * Sets up the task pair of an actor looking for beacons, judges whether a following actor may go
 * on, and plans its answer to a static object. Setup fills Secondary with the acquisition and then
 * Primary with a short wander, checking the type's metadata and drawing a speed before each. Once
 * an actor follows, its mover metadata is checked, the caller's mover runs a frame, and the
 * classification turns the outcome into a transition reason or none. Setup and contact plans draw
 * from the caller's random stream, so the number and order of draws are part of the behaviour.
 */
#include "qel_game/families/common/follow_beacons.hpp"

#include "qel_game/actors/wrapped_axis_range.hpp"
#include "qel_game/families/common/task_setup.hpp"
#include "qel_game/scheduler/task_states/shared_retarget_task_state.hpp"

namespace qel_game::follow_beacons {

namespace {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using task_setup::TaskSetupFailure;

// The setup's order of checks and their codes.
std::optional<std::uint8_t> follow_beacons_setup_check(const EntityTypeRuntimeMetadata& metadata) {
  // Looked at first, so a type that lacks the descriptor and also has an unresolved topology gets
  // 5, not 0.
  if (!metadata.target_acquisition.required_descriptor_present) return 5;
  const auto failed = task_setup::check_wandering_mover_metadata(metadata);
  // Success is an empty optional because 0 is itself a failure code; callers must test for
  // presence, not for a nonzero value.
  if (!failed) return std::nullopt;
  switch (*failed) {
    case TaskSetupFailure::TopologyUnresolved:
      return 0;
    case TaskSetupFailure::PropulsionUnresolved:
      return 2;
    case TaskSetupFailure::PropulsionAbsent:
      return 3;
    default:
      return 1;
  }
}

// Marks the limb chain fresh when the type has one, then one draw for the
// wandering speed.
void draw_wandering_drive(const FollowBeaconsSetupFacts& facts, qel_formats::world_random::WorldRandom& random) {
  // Used without a null test, so the setup check has to come first: it answers 0 for an unresolved
  // topology and the caller then stops.
  const auto* topology = facts.metadata.topology.known_value();
  if (topology->sub_h && facts.sub_h_chain != nullptr) task_setup::mark_sub_h_chain_fresh(*facts.sub_h_chain);
  const std::int32_t base = task_setup::sub_a_base_speed(facts.metadata);
  task_setup::draw_drive_speed(random, facts.sub_a_runtime,
                               [&](std::uint32_t state) { return task_setup::wandering_speed(base, state); });
}

}  // namespace

FollowBeaconsFollowingTransitionRequest following_transition(ActorTaskId task_id,
                                                             FollowBeaconsFollowingTransitionReason reason,
                                                             ActorTaskLifetimeStatus status) {
  return {ActorTaskSlot::Primary, task_id, reason, {status}};
}

std::expected<void, FollowBeaconsSetupFailure> apply_follow_beacons_acquiring_task_setup(
    ActorTasks& owner, const FollowBeaconsSetupFacts& facts, qel_formats::world_random::WorldRandom& random) {
  // Retired before any check, so a setup that fails with `published` false has still emptied this
  // slot.
  owner.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
  if (auto code = follow_beacons_setup_check(facts.metadata)) return std::unexpected(FollowBeaconsSetupFailure{false, *code});
  draw_wandering_drive(facts, random);
  const auto& acquisition = facts.metadata.target_acquisition;
  owner.replace_prepared_with_retirement(
      ActorTaskSlot::Secondary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::FollowBeaconAcquisition>(
                                    FollowBeaconAcquisitionTaskState{acquisition.search_radius_raw,
                                                                     acquisition.search_filter_raw}));
  // The same check again, now with the acquisition installed. A failure here leaves Secondary
  // filled and the old Primary task in place, which `published` true tells the caller.
  if (auto code = follow_beacons_setup_check(facts.metadata)) return std::unexpected(FollowBeaconsSetupFailure{true, *code});
  // Overwrites the speed drawn above. The first draw still counts, as leaving it out would shift
  // the later values taken from the stream.
  draw_wandering_drive(facts, random);
  SharedRetargetTaskState wander;
  // The wander starts with the position given in the facts as its target.
  wander.private_state.target_position_raw = facts.position_raw;
  wander.lifetime_ms = FOLLOW_BEACONS_WANDER_LIFETIME_MS;
  owner.replace_prepared_with_retirement(ActorTaskSlot::Primary,
                                         ActorTaskRuntime::make<ActorTaskRuntimeFamily::SharedRetarget>(wander));
  return {};
}

std::optional<FollowBeaconsCallbackError> check_type17_following_mover(const entity::Entity& actor,
                                                                       const EntityTypeRuntimeMetadata& metadata) {
  const auto* topology = metadata.topology.known_value();
  if (topology == nullptr) return FollowBeaconsCallbackError{4, 1};
  // The comparison is for equality, so a component too many is refused just like a missing one.
  entity_collision_state::CommonMoverComponentTopology walker;
  walker.sub_a = walker.sub_b = walker.sub_c = walker.sub_d = walker.sub_h = walker.sub_j = true;
  if (*topology != walker) return FollowBeaconsCallbackError{4, 2};
  const auto* drive = actor.propulsion_runtime.known_value();
  // A drive whose state is unknown and one known to be absent give the same code. Steering below
  // keeps the two apart: unknown is 7, absent or different from the canonical values is 8.
  if (drive == nullptr || !*drive) return FollowBeaconsCallbackError{6, 0};
  const auto* steering = metadata.steering.known_value();
  if (steering == nullptr) return FollowBeaconsCallbackError{7, 0};
  const entity_collision_state::SubDSteeringDescriptor canonical{64, 0, 0, 512, 256, 19, 0};
  if (!*steering || **steering != canonical) return FollowBeaconsCallbackError{8, 0};
  return std::nullopt;
}

FollowBeaconsCallbackDecision classify_follow_beacons_following(const FollowBeaconsCallbackInput& input,
                                                                const FollowBeaconsMotion& motion) {
  using Reason = FollowBeaconsFollowingTransitionReason;
  // Tested before the beacon, so a walk without propulsion toward a dying beacon ends as
  // MoverZero, not InvalidTarget.
  if (!motion.propulsion_applied) return {Reason::MoverZero, false};
  // Must precede the next test, which would otherwise take an unresolved state for an invalid
  // target and end the following.
  if (input.status == FollowBeaconStatus::StateUnresolved) return {std::nullopt, true};
  if (input.status != FollowBeaconStatus::Valid) return {Reason::InvalidTarget, false};
  if (!input.beacon_position_present) return {Reason::RouteRejected, false};
  if (!wrapped_axis_range::within_wrapped_axis_range(input.route_range, input.actor_position_raw,
                                                     input.beacon_position_raw)) {
    return {Reason::RouteRejected, false};
  }
  // No reason and no unresolved flag: the actor keeps following.
  return {};
}

StaticContactResponsePlan plan_follow_beacons_static_contact(const StaticContactRecord& contact,
                                                             qel_formats::world_random::WorldRandom& random) {
  StaticContactResponsePlan plan;
  plan.contact = contact;
  // Returns before the draws, so a failed contact leaves the random stream untouched and the
  // plan's other fields at their defaults.
  if (contact.kind == STATIC_CONTACT_FAILED_KIND) {
    plan.response_kind = STATIC_CONTACT_FAILED_KIND;
    return plan;
  }
  plan.heading = contact.heading;
  if ((contact.flags & 1u) != 0) {
    // Reflected: turn a quarter round and keep the contact's own distance.
    plan.response_kind = STATIC_CONTACT_REFLECT_KIND;
    // The sum is cut to 16 bits, so a heading of 60000 becomes 2656.
    plan.heading = static_cast<std::uint16_t>(contact.heading + 8192);
    plan.distance = contact.distance;
    plan.signed_contact_value = contact.contact_value;
  } else {
    // Negated as unsigned because negating the lowest 32-bit value would overflow; that value
    // comes out unchanged, while 5 gives -5.
    const std::int32_t negated = static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(contact.contact_value));
    plan.response_kind = contact.kind;
    // The middle head word is dropped in favour of the negated contact value.
    plan.response_words = std::array<std::int32_t, 3>{contact.head[0], negated, contact.head[2]};
    plan.signed_contact_value = negated;
    plan.distance = 2500;
    const auto side = [&](std::uint32_t bit) -> std::uint8_t {
      if ((contact.flags & bit) == 0) return STATIC_CONTACT_NO_SIDE;
      // Reads the value before negation, and only exactly 1 selects side 1. Flags 0x100 with value
      // 1 give {1, 2}, with value -1 {0, 2}.
      return contact.contact_value == 1 ? 1 : 0;
    };
    plan.side_choices = {side(0x100), side(0x10000)};
  }
  // Both kinds of response take two draws, the first for word 0 and the second for word 2.
  const auto [first, second] = random.next2();
  // A 32-bit draw shifted by 22 leaves 0 to 1023, so the offset runs from -512 to 511: a reference
  // of 100 gives -412 to 611. The sum wraps at 16 bits, so 32700 plus 511 becomes -32325. The
  // middle word is kept as it is.
  plan.route_point = {
      static_cast<std::int16_t>(static_cast<std::uint16_t>((first >> 22) + static_cast<std::uint16_t>(contact.reference[0]) - 512)),
      contact.reference[1],
      static_cast<std::int16_t>(static_cast<std::uint16_t>((second >> 22) + static_cast<std::uint16_t>(contact.reference[2]) - 512)),
  };
  return plan;
}

StaticContactResponsePlan plan_wander_private_static_contact(const StaticContactRecord& contact,
                                                             qel_formats::world_random::WorldRandom& random) {
  // A wandering actor meets a static object exactly as a following one does.
  return plan_follow_beacons_static_contact(contact, random);
}

}  // namespace qel_game::follow_beacons
