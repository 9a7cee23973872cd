/*
 * Moves a beacon follower through one frame and translates the following task's outcome into the
 * answer the frame expects. The environment is repacked once into the mover's input, and the
 * task's tick then calls back with a beacon snapshot, the actor and the private state. The
 * callback turns the snapshot into a tracked target and runs the ground mover on it. What the
 * mover returns goes back through the tick, whose outcome is finally mapped to a block, a
 * transition identity or a failure.
 */
#include "qel_game/families/common/native_ground_actor/follow_beacons_mover.hpp"

#include "qel_core/overloaded.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::native_ground_actor::live {

namespace {

namespace flp = follow_beacons::live_primary;

// The low half of `xy` becomes the first word and the high half the second, each reread as signed.
// For example, 0x01804000 splits into 0x4000 and 384, and a half of 0xFF00 reads as -256, which is
// what lets velocities point backwards.
wander_near_location::RawPositionWords split_words(std::uint32_t xy, std::uint16_t z) {
  return {static_cast<std::int16_t>(static_cast<std::uint16_t>(xy)),
          static_cast<std::int16_t>(static_cast<std::uint16_t>(xy >> 16)), static_cast<std::int16_t>(z)};
}

}  // namespace

mover::TrackedTargetSnapshot tracked_beacon(const flp::FollowBeaconSnapshot& beacon) {
  // An empty snapshot is not marked FOUND, so the flag and position fields are never read from a
  // beacon that was not there.
  if (!beacon.found) return {};
  // The known mask travels as the status word beside the state value. Both must be passed on,
  // because the mover's start decides from the pair whether to finish, block or steer.
  return {.present = mover::TrackedTargetSnapshot::FOUND,
          .state_flags = beacon.state_word.value,
          .status_flags = beacon.state_word.known_mask,
          .position_raw = split_words(beacon.position_xy, beacon.position_z),
          .velocity_raw = split_words(beacon.velocity_xy, beacon.velocity_z)};
}

mover::GroundMoverResult run_follow_beacons_mover_with(const mover::GroundMoverProfile& profile,
                                                       const FollowBeaconsMoverInput& input,
                                                       const flp::FollowBeaconSnapshot& beacon, entity::Entity& actor,
                                                       wander_near_location::WanderNearPrivateState& private_state) {
  const mover::NativeGroundMoverInput moving{.wave_clock = input.wave_clock,
                                             .metadata = input.metadata,
                                             .terrain = input.terrain,
                                             .elapsed_micros = input.elapsed_micros,
                                             .frame_micros = input.frame_micros,
                                             .start_flag = input.flag25_clear,
                                             .metadata_accepted_by = input.metadata_accepted_by};
  return mover::run_with(profile, actor, input.world_fx, moving, private_state, tracked_beacon(beacon));
}

GroundPrimaryResult tick_follow_beacons_with(const mover::GroundMoverProfile& profile, entity::EntityManager& manager,
                                             std::uint32_t entity_id, const NativeGroundStepEnvironment& environment,
                                             world_fx::WorldFx& world_fx) {
  // The time names cross here: the environment's `step_micros` becomes `elapsed_micros`, while its
  // `elapsed_micros` becomes `frame_micros`. Swapping them would still compile, since both are
  // plain 32-bit counts.
  const FollowBeaconsMoverInput input{.metadata = environment.metadata,
                                      .terrain = environment.terrain,
                                      .flag25_clear = environment.draw,
                                      .elapsed_micros = environment.step_micros,
                                      .frame_micros = environment.elapsed_micros,
                                      .wave_clock = environment.game_tick,
                                      .world_fx = world_fx,
                                      .metadata_accepted_by = environment.metadata_accepted_by};
  // The callback captures by reference, and `input` itself holds references, so it may only be
  // used while this call is running.
  const auto ticked = flp::tick_follow_beacons_live_primary<NativeGroundActorBlock>(
      manager.entities(), entity_id, environment.step_micros,
      [&](const flp::FollowBeaconSnapshot& beacon, entity::Entity& actor,
          wander_near_location::WanderNearPrivateState& private_state) {
        return run_follow_beacons_mover_with(profile, input, beacon, actor, private_state);
      });
  using Answer = GroundPrimaryAnswer;
  // The generic handler takes each outcome without a handler of its own, so an alternative added
  // to the variant later would be reported as FollowBeaconsFailed without a compile error.
  return std::visit(
      qel_core::Overloaded{
          [](const flp::outcome::Blocked<NativeGroundActorBlock>& b) -> GroundPrimaryResult {
            return std::unexpected(b.block);
          },
          // Following on without a request (within range and lifetime, or the
          // task retired during the visit) is the empty request's word, which
          // keeps the behaviour.
          [](const flp::outcome::Continue& c) -> GroundPrimaryResult {
            const follow_beacons::FollowBeaconsFollowingTransitionReason reason =
                c.request ? c.request->reason : follow_beacons::FollowBeaconsFollowingTransitionReason::None;
            return Answer::following(static_cast<std::uint32_t>(reason));
          },
          [](const auto&) -> GroundPrimaryResult { return Answer::failed(Answer::Kind::FollowBeaconsFailed); },
      },
      ticked);
}

}  // namespace qel_game::native_ground_actor::live
