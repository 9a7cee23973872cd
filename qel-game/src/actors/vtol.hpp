#pragma once

// The attitude a hovering flyer takes from the terrain under and ahead of it:
// its nose follows its height above the ground, its drive settles between two
// bounds by its clearance over the higher of two probes, and its speed is kept
// within limits. A hysteresis band decides when it counts as hovering high.

#include <array>
#include <cstdint>

namespace qel_game::vtol {

// Where a flyer feels for the surface: under its centre, then one cell's width
// toward -x, -z, +x and +z (raw x, z offsets).
inline constexpr std::array<std::array<std::int32_t, 2>, 5> RIDE_PROBE_OFFSETS = {
    {{0, 0}, {-256, 0}, {0, -256}, {256, 0}, {0, 256}}};

struct VtolAttitudeRequest {
  std::int32_t pitch_cap = 0;
  std::int32_t lower_drive_bound = 0;
  std::int32_t upper_drive_bound = 0;
  std::int32_t drive_target = 0;
  std::int32_t velocity_limit = 0;  // 1 to 32767
  std::int16_t previous_pitch = 0;
  std::int16_t pitch_base = 0;
  std::int16_t pitch_offset = 0;
  std::int16_t y = 0;
  std::uint16_t half_height = 0;
  std::int16_t surface_height = 0;  // under the body
  std::array<std::int16_t, 2> probe_heights{};
  std::array<std::int16_t, 3> velocity{};
  bool invert = false;
  std::uint8_t previous_hover_state = 0;
};

enum VtolHoverState : std::uint8_t { Low = 0, High = 1, Invalid = 2 };

struct VtolAttitudePlan {
  std::int32_t pitch_target = 0;
  std::int32_t minimum_probe_clearance_raw = 0;
  std::int32_t drive = 0;
  std::int16_t planned_pitch = 0;
  std::array<std::int16_t, 3> velocity{};  // clamped
  std::uint8_t state = Invalid;            // Invalid: bounds or limit out of range; nothing else is planned
  friend constexpr bool operator==(const VtolAttitudePlan&, const VtolAttitudePlan&) = default;
};

VtolAttitudePlan plan_vtol_terrain_derived_attitude_raw(const VtolAttitudeRequest& request);

}  // namespace qel_game::vtol
