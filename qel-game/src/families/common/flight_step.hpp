#pragma once

// One frame of a flying mover's flight (component G) inside the common
// mover's frame: the flight planner is given the frame's pose, speed and
// the mover's oscillators, and a completed plan becomes the mover's new
// flight state, pitch, roll and velocity. Flyers and type-13 gunners fly by
// it alike.

#include <cstdint>
#include <optional>

#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/sub_g_runtime.hpp"
#include "qel_game/families/common/common_mover/frame_machine.hpp"

namespace qel_game::flight_step {

// What the frame flies with besides its pose.
struct FlightFrame {
  const sub_g_runtime::TerrainGrid& terrain;
  const entity_collision_state::SubGDescriptor& table;
  std::uint16_t mass = 0;
  std::uint32_t elapsed_micros = 0;
  std::int32_t thrust = 0;
  std::int32_t drive_target = 0;  // the clearance the planner holds the body at
  std::uint32_t mode = 0;  // the planner's mode word; its low byte is carried through
};

// The flight state a mover keeps between frames.
struct FlightState {
  sub_g_runtime::SubGOscillatorState& oscillators;
  std::uint8_t& hover_state;
  std::int16_t& flight_pitch;
  std::int16_t& flight_roll;
};

// Plans the frame from the snapshot and `pitch`; a completed plan is kept
// in `state`, `pitch` and the snapshot's roll and velocity, and its cue, if
// any, in `cue`. Answers the plan's outcome.
sub_g_runtime::SubGFrameOutcome fly_frame(const FlightFrame& frame, FlightState state, std::uint16_t& pitch,
                                          common_mover::frame_machine::CommonMoverFrameSnapshot& snapshot,
                                          std::optional<sub_g_runtime::Type13SubGSound>& cue);

// The mover's state as the flight step takes it.
template <class MoverRecord>
FlightState flight_state_of(MoverRecord& m) {
  return {m.oscillators, m.hover_state, m.flight_pitch, m.flight_roll};
}

// The frame's snapshot of the flying mover, present: the entity with its
// body basis, or, before it has one, the basis its angle words give.
// Built whole where the caller keeps it (a request's snapshot).
common_mover::frame_machine::CommonMoverFrameSnapshot flying_snapshot(const entity::Entity& e);

// The entity takes the snapshot's heading, roll, place and velocity, with `pitch`.
void write_flight_pose(entity::Entity& e, std::uint16_t pitch,
                       const common_mover::frame_machine::CommonMoverFrameSnapshot& snapshot);

}  // namespace qel_game::flight_step
