#pragma once

// The beacon follower's motion: one frame of the ground mover step toward the
// beacon the creature follows, for the following task's tick
// (`follow_beacons::live_primary`), which owns the visit, the lifetime and the
// transition. The beacon goes to the frame machine's start, whose prelude
// carries it forward by its velocity over the frame.

#include <cstdint>

#include "qel_game/families/common/follow_beacons/live_primary.hpp"
#include "qel_game/families/common/native_ground_actor/frame_steps.hpp"
#include "qel_game/families/common/native_ground_actor/live_primary.hpp"

namespace qel_game::native_ground_actor::live {

// What the frame hands the body: the frame's values, captured once.
struct FollowBeaconsMoverInput {
  const EntityTypeRuntimeMetadata& metadata;
  const qel_formats::terrain::TerrainGrid& terrain;
  bool flag25_clear = false;
  std::uint32_t elapsed_micros = 0;  // the step's time
  std::uint32_t frame_micros = 0;    // the frame's capped time
  std::uint32_t wave_clock = 0;      // the frame's game tick
  world_fx::WorldFx& world_fx;
  bool (*metadata_accepted_by)(const EntityTypeRuntimeMetadata&) = nullptr;  // as the mover's input
};

// The beacon as the mover's start sees it; absent when no live entity has its id.
mover::TrackedTargetSnapshot tracked_beacon(const follow_beacons::live_primary::FollowBeaconSnapshot& beacon);

// The body: true when the frame ran to its end, false when the beacon's
// state ended it before any motion. `private_state` is the tick's working
// copy, which every target prelude of the frame rewrites.
mover::GroundMoverResult run_follow_beacons_mover_with(const mover::GroundMoverProfile& profile,
                                                       const FollowBeaconsMoverInput& input,
                                                       const follow_beacons::live_primary::FollowBeaconSnapshot& beacon,
                                                       entity::Entity& actor,
                                                       wander_near_location::WanderNearPrivateState& private_state);

template <sealed::Sealed P>
mover::GroundMoverResult run_follow_beacons_mover(const FollowBeaconsMoverInput& input,
                                                  const follow_beacons::live_primary::FollowBeaconSnapshot& beacon,
                                                  entity::Entity& actor,
                                                  wander_near_location::WanderNearPrivateState& private_state) {
  return run_follow_beacons_mover_with(mover::ground_mover_profile<P>(), input, beacon, actor, private_state);
}

// The tag-19 step of the frame: the following task's tick with the body,
// its outcome in the frame's terms (a transition's callback identity, a
// block, or one of the tick's own failures).
GroundPrimaryResult tick_follow_beacons_with(const mover::GroundMoverProfile& profile, entity::EntityManager& manager,
                                             std::uint32_t entity_id, const NativeGroundStepEnvironment& environment,
                                             world_fx::WorldFx& world_fx);

}  // namespace qel_game::native_ground_actor::live
