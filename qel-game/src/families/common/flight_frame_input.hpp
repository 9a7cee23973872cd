#pragma once

// The flight planner's input for one hover frame of a flyer the common
// mover frame machine drives: the planner's own values known as the flyer
// keeps them, the body's raw position and velocity as the machine's state
// holds them, no waves, no glide, the nose righting itself toward level.

#include <algorithm>
#include <cstdint>

#include "qel_game/actors/sub_g_runtime.hpp"
#include "qel_game/families/common/common_mover/frame_machine.hpp"

namespace qel_game::flight_frame_input {

struct FlyerFlight {
  const entity_collision_state::SubGDescriptor& table;
  const sub_g_runtime::SubGOscillatorState& oscillators;
  std::uint16_t pitch = 0;
  std::uint8_t hover_state = 0;
  std::uint32_t mass = 0;
  std::uint32_t elapsed_micros = 0;
  std::int32_t thrust = 0;
  std::int32_t drive_target = 0;
};

inline sub_g_runtime::SubGFrameInput hover_frame_input(const qel_formats::terrain::TerrainGrid& terrain,
                                                       const FlyerFlight& f,
                                                       const common_mover::frame_machine::CommonMoverFrameSnapshot& s) {
  using entity_collision_state::RetailRuntimeValue;
  return {
      .terrain = terrain,
      .runtime =
          {
              .descriptor = RetailRuntimeValue<entity_collision_state::SubGDescriptor>::known(f.table),
              .oscillators = RetailRuntimeValue<sub_g_runtime::SubGOscillatorState>::known(f.oscillators),
              .pitch = RetailRuntimeValue<std::int16_t>::known(static_cast<std::int16_t>(f.pitch)),
              .roll = RetailRuntimeValue<std::int16_t>::known(static_cast<std::int16_t>(s.roll_raw)),
              .hover_state = RetailRuntimeValue<std::uint8_t>::known(f.hover_state),
              .invert = RetailRuntimeValue<bool>::known(false),
          },
      .x = static_cast<std::uint16_t>(s.position_raw[0]),
      .y = s.position_raw[1],
      .z = static_cast<std::uint16_t>(s.position_raw[2]),
      .velocity = s.velocity_raw,
      .horizontal_velocity = {s.velocity_raw[0], s.velocity_raw[2]},
      .half_height = 0,
      .mass = static_cast<std::uint16_t>(std::min<std::uint32_t>(f.mass, 0xFFFF)),
      .extra_mass = 0,
      .axis = s.drive_axis_q31,
      .wave_phase = 0,
      .elapsed_micros = f.elapsed_micros,
      .lift = 0,
      .thrust = f.thrust,
      .drive_target = f.drive_target,
      .pitch_base = 0,
      .pitch_offset = 0,
      .invert_override = std::nullopt,
      .righting_mode = 1,
      .ground_effect = 0,
      .skip_probe = false,
  };
}

}  // namespace qel_game::flight_frame_input
