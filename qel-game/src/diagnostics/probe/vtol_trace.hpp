#pragma once

// The flight-controller trace (--vtol-trace): one JSON line for every frame
// in which the player craft's ordinary VTOL flight step ran, with the held
// keys, the controller's outputs, the force stage's intermediate values, the
// terrain contact and the resulting position and velocity, so that runs can
// be compared step by step with the first release's flight model. Writing it
// never changes the simulation.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "qel_game/diagnostics/recording_head.hpp"

namespace qel_game::probe {

using Raw3 = std::array<std::int16_t, 3>;

// What the flight step's controller produced.
struct VtolControllerOutputs {
  float pitch_channel = 0.0f;
  std::uint32_t throttle_q16 = 0;
  bool positive_thrust_binding_active = false;
  bool fine_pitch_active = false;
  float body_pitch_after_control = 0.0f;  // radians
  float body_roll_after_control = 0.0f;   // radians
};

struct VtolTerrainContact {
  Raw3 normal_q12{};
  std::uint32_t penetration_raw = 0;
  std::uint32_t impact_raw = 0;
  std::uint32_t damage_raw = 0;
  std::uint32_t health_lost_raw = 0;
};

// The force stage's values, written as the flight step produced them.
struct VtolForceStage {
  std::uint32_t elapsed_micros = 0;
  std::uint32_t retail_tick = 0;
  Raw3 position_at_callback_entry_raw{};
  std::uint16_t active_model_half_height_raw = 0;
  std::array<std::int32_t, 5> ride_surface_probes_raw{};
  std::uint32_t total_mass_raw = 0;
  std::uint32_t throttle_q16 = 0;
  std::int16_t pitch_before_a690_raw = 0;
  std::int16_t roll_before_a690_raw = 0;
  std::array<std::int32_t, 3> previous_body_up_q31{};
  std::uint32_t clearance_raw = 0;
  std::uint32_t minimum_probe_clearance_raw = 0;
  std::uint32_t base_manual_thrust_raw = 0;
  std::uint32_t assist_before_near_correction_raw = 0;
  std::uint32_t manual_lift_before_attenuation_raw = 0;
  std::uint32_t assist_lift_raw = 0;
  std::uint32_t manual_lift_after_attenuation_raw = 0;
  std::uint32_t fuel_burn_raw = 0;
  Raw3 velocity_at_callback_entry_raw{};
  Raw3 velocity_after_vtol_force_raw{};
  Raw3 velocity_after_common_gravity_raw{};
  Raw3 velocity_after_common_drag_raw{};
  Raw3 position_after_common_integration_raw{};
  Raw3 position_after_solid_contact_raw{};
  Raw3 velocity_after_solid_contact_raw{};
  Raw3 velocity_after_water_response_raw{};
};

// What the player craft's flight step fills for the trace.
struct VtolFlightStepTrace {
  VtolControllerOutputs controller;
  std::uint32_t hull_health_after_contact = 0;
  bool hull_dying_after_contact = false;
  std::optional<VtolTerrainContact> terrain_contact;
  VtolForceStage force;
};

// The player craft as the trace reads it after the frame's flight step.
class PlayerCraftFlight {
 public:
  virtual ~PlayerCraftFlight() = default;
  // The record of this frame's ordinary VTOL flight step; none when it did not run.
  virtual const VtolFlightStepTrace* flight_step_trace() const = 0;
  // The player entity after the step, in world units.
  virtual std::array<float, 3> position() const = 0;
  virtual std::array<float, 3> velocity() const = 0;
};

// The frame around the flight step.
struct VtolTraceFrame {
  std::optional<std::uint32_t> level;
  std::uint8_t sensitivity = 0;
  std::uint8_t self_righting = 0;
  std::span<const std::int32_t> held_keys;  // key codes
};

// The trace file (none without --vtol-trace) and the number of its next line.
struct VtolTrace {
  std::optional<BufferedFile> file;
  std::uint64_t sequence = 0;
};

// The trace's line of one flight step, without its line feed.
std::string port_vtol_trace_line(std::uint64_t sequence, const VtolTraceFrame& frame, const PlayerCraftFlight& craft,
                                 const VtolFlightStepTrace& step);

// Writes the line of this frame's flight step, if one ran and the trace is
// open. A write error leaves the sequence as it was.
std::expected<void, std::string> append_port_vtol_trace(VtolTrace& trace, const VtolTraceFrame& frame,
                                                        const PlayerCraftFlight& craft);

}  // namespace qel_game::probe
