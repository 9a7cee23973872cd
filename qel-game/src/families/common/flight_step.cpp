#include "qel_game/families/common/flight_step.hpp"

#include "qel_game/families/common/intro2_common_mover.hpp"

namespace qel_game::flight_step {

namespace {

namespace ecs = entity_collision_state;
namespace sg = sub_g_runtime;

}  // namespace

sg::SubGFrameOutcome fly_frame(const FlightFrame& frame, FlightState state, std::uint16_t& pitch,
                               common_mover::frame_machine::CommonMoverFrameSnapshot& snap,
                               std::optional<sg::Type13SubGSound>& cue) {
  // The flight runtime is built where the input holds it.
  const sg::SubGFrameInput input{
      .terrain = frame.terrain,
      .runtime =
          {
              .descriptor = ecs::RetailRuntimeValue<ecs::SubGDescriptor>::known(frame.table),
              .oscillators = ecs::RetailRuntimeValue<sg::SubGOscillatorState>::known(state.oscillators),
              .pitch = ecs::RetailRuntimeValue<std::int16_t>::known(static_cast<std::int16_t>(pitch)),
              .roll = ecs::RetailRuntimeValue<std::int16_t>::known(static_cast<std::int16_t>(snap.roll_raw)),
              .hover_state = ecs::RetailRuntimeValue<std::uint8_t>::known(state.hover_state),
              .invert = ecs::RetailRuntimeValue<bool>::known(false),
          },
      .x = static_cast<std::uint16_t>(snap.position_raw[0]),
      .y = snap.position_raw[1],
      .z = static_cast<std::uint16_t>(snap.position_raw[2]),
      .velocity = snap.velocity_raw,
      .horizontal_velocity = {snap.velocity_raw[0], snap.velocity_raw[2]},
      .half_height = 0,
      .mass = frame.mass,
      .extra_mass = 0,
      .axis = snap.drive_axis_q31,
      .wave_phase = 0,
      .elapsed_micros = frame.elapsed_micros,
      .lift = 0,
      .thrust = frame.thrust,
      .drive_target = 0,
      .pitch_base = 0,
      .pitch_offset = 0,
      .invert_override = std::nullopt,
      .righting_mode = 1,
      .ground_effect = 0,
      .skip_probe = false,
  };
  const sg::SubGFramePlan plan = sg::plan_sub_g_frame_with_prefix(input, static_cast<std::uint8_t>(frame.mode));
  if (plan.outcome != sg::SubGFrameOutcome::Complete) return plan.outcome;
  state.oscillators = plan.oscillators;
  state.hover_state = plan.hover_state;
  state.flight_pitch = plan.pitch;
  state.flight_roll = plan.roll;
  pitch = static_cast<std::uint16_t>(plan.pitch);
  snap.roll_raw = static_cast<std::uint16_t>(plan.roll);
  snap.velocity_raw = plan.velocity;
  if (plan.oscillator_output.cue) cue = plan.oscillator_output.cue;
  return plan.outcome;
}

void write_flying_snapshot(const entity::Entity& e, common_mover::frame_machine::CommonMoverFrameSnapshot& snapshot) {
  const hover::HoverBasis basis = e.body_basis ? *e.body_basis
                                               : hover::HoverBasis::from_angle_words(
                                                     intro2_common_mover::wrapping_heading_word(e.heading),
                                                     static_cast<std::uint16_t>(e.attitude),
                                                     static_cast<std::uint16_t>(e.attitude >> 16));
  intro2_common_mover::write_entity_snapshot(e, basis, snapshot);
  snapshot.entity_present = true;
}

void write_flight_pose(entity::Entity& e, std::uint16_t pitch,
                       const common_mover::frame_machine::CommonMoverFrameSnapshot& snap) {
  e.heading = hover::radians_from_heading_word(snap.heading_raw);
  e.attitude = std::uint32_t{pitch} | std::uint32_t{snap.roll_raw} << 16;
  e.set_position_raw(entity::RawPosition{static_cast<std::uint16_t>(snap.position_raw[0]), snap.position_raw[1],
                                         static_cast<std::uint16_t>(snap.position_raw[2])}
                         .packed());
  entity::set_velocity_raw(e, snap.velocity_raw);
}

}  // namespace qel_game::flight_step
