/*
 * Carries a flying mover through one frame: flying_snapshot reads the entity into a snapshot,
 * fly_frame plans the flight on it, and write_flight_pose puts the result back on the entity.
 * fly_frame itself touches no entity and leaves the snapshot's heading and position alone. Pitch
 * travels beside the snapshot as its own argument, so a caller has to hand the same word to both
 * fly_frame and write_flight_pose.
 */
#include "qel_game/families/common/flight_step.hpp"

#include "qel_game/families/common/flight_frame_input.hpp"
#include "qel_game/families/common/intro2_common_mover.hpp"

namespace qel_game::flight_step {

namespace {

namespace sg = sub_g_runtime;

}  // namespace

sg::SubGFrameOutcome fly_frame(const FlightFrame& frame, FlightState state, std::uint16_t& pitch,
                               common_mover::frame_machine::CommonMoverFrameSnapshot& snap,
                               std::optional<sg::Type13SubGSound>& cue) {
  const sg::SubGFrameInput input = flight_frame_input::hover_frame_input(frame.terrain,
                                                                        {.table = frame.table,
                                                                         .oscillators = state.oscillators,
                                                                         .pitch = pitch,
                                                                         .hover_state = state.hover_state,
                                                                         .mass = frame.mass,
                                                                         .elapsed_micros = frame.elapsed_micros,
                                                                         .thrust = frame.thrust,
                                                                         .drive_target = frame.drive_target},
                                                                        snap);
  const sg::SubGFramePlan plan = sg::plan_sub_g_frame_with_prefix(input, static_cast<std::uint8_t>(frame.mode));
  // Nothing has been written yet, so any other outcome leaves the mover's state, the pitch, the
  // snapshot and the cue as they were.
  if (plan.outcome != sg::SubGFrameOutcome::Complete) return plan.outcome;
  // `state` is passed by value but its members are references, so these assignments reach the
  // mover's own record.
  state.oscillators = plan.oscillators;
  state.hover_state = plan.hover_state;
  state.flight_pitch = plan.pitch;
  state.flight_roll = plan.roll;
  // The signed angle is kept as its 16-bit pattern: -1 becomes 0xFFFF, and hover_frame_input casts
  // it back to -1 next frame.
  pitch = static_cast<std::uint16_t>(plan.pitch);
  snap.roll_raw = static_cast<std::uint16_t>(plan.roll);
  snap.velocity_raw = plan.velocity;
  // A plan without a cue leaves an earlier one standing in `cue`.
  if (plan.oscillator_output.cue) cue = plan.oscillator_output.cue;
  return plan.outcome;
}

common_mover::frame_machine::CommonMoverFrameSnapshot flying_snapshot(const entity::Entity& e) {
  // The low half of the attitude is pitch and the high half roll, as write_flight_pose packs them:
  // 0x00020001 is pitch 1, roll 2.
  const hover::HoverBasis basis = e.body_basis ? *e.body_basis
                                               : hover::HoverBasis::from_angle_words(
                                                     intro2_common_mover::wrapping_heading_word(e.heading),
                                                     static_cast<std::uint16_t>(e.attitude),
                                                     static_cast<std::uint16_t>(e.attitude >> 16));
  common_mover::frame_machine::CommonMoverFrameSnapshot snapshot = intro2_common_mover::entity_snapshot(e, basis);
  snapshot.entity_present = true;
  return snapshot;
}

void write_flight_pose(entity::Entity& e, std::uint16_t pitch,
                       const common_mover::frame_machine::CommonMoverFrameSnapshot& snap) {
  e.heading = hover::radians_from_heading_word(snap.heading_raw);
  // The roll is widened to 32 bits before the shift, so its top bit lands in bit 31 without
  // passing through a signed int.
  e.attitude = std::uint32_t{pitch} | std::uint32_t{snap.roll_raw} << 16;
  // x and z keep only their low 16 bits, while y stays signed.
  e.set_position_raw(entity::RawPosition{static_cast<std::uint16_t>(snap.position_raw[0]), snap.position_raw[1],
                                         static_cast<std::uint16_t>(snap.position_raw[2])}
                         .packed());
  entity::set_velocity_raw(e, snap.velocity_raw);
}

}  // namespace qel_game::flight_step
