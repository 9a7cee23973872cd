#pragma once

// Orientation and hover arithmetic shared by every mover: the fixed-point
// basis built from 16-bit angle words, projections onto its axes, the
// horizontal drive of a hovering body and the craft's hover tuning. All of it
// is integer arithmetic that reproduces the first release bit for bit, since
// replays and network peers compare the results.

#include <array>
#include <cstdint>
#include <optional>

#include "qel_formats/collision.hpp"
#include "qel_game/actors/entity_collision_state.hpp"

namespace qel_game::hover {

// One axis of a basis: x, y, z as Q31 fractions (2^31 = 1.0).
using Q31Axis = std::array<std::int32_t, 3>;

// A raw velocity: x, y, z in raw units (world units × 256) per 2^20 µs, each a
// wrapping 16-bit word.
using RawVelocity = std::array<std::int16_t, 3>;

// Lateral, up and forward axes, stored row after row. Each element carries 16
// significant bits (a Q15 value shifted up by 16); at zero angles the axes are
// (0, 0, -1), (0, 1, 0) and (1, 0, 0), each unit a little short of 1.0.
struct HoverBasis {
  Q31Axis lateral{};
  Q31Axis up{};
  Q31Axis forward{};

  // Rolls about the forward axis, then pitches about the lateral axis
  // (positive pitch lowers the nose), then turns by the heading about the
  // vertical axis (heading 0x4000 turns the nose from +x to +z).
  static HoverBasis from_angle_words(std::uint16_t heading, std::uint16_t pitch, std::uint16_t roll);

  friend constexpr bool operator==(const HoverBasis&, const HoverBasis&) = default;
};

// The angle word of a heading in radians, rounded half away from zero in
// single precision.
std::uint16_t heading_word_from_radians(float heading);

// The same rounding saturated to [0, 0xFFFF] instead of wrapping (NaN gives
// 0): the heading word a body's basis is rebuilt from.
std::uint16_t saturating_heading_word_from_radians(float heading);

// The heading in radians of an angle word, in single precision: word ×
// 6.2831855 × (1 / 65536), so that any word comes back in [0, 2π).
float radians_from_heading_word(std::uint16_t word);

// The projection of (x, y, z) onto `axis`: the sum of floor(axis_i × v_i /
// 2^31), wrapping in 32 bits.
std::int32_t project_q31(const Q31Axis& axis, std::int32_t x, std::int32_t y, std::int32_t z);
inline std::int32_t project_q31(const Q31Axis& axis, const RawVelocity& v) {
  return project_q31(axis, v[0], v[1], v[2]);
}

// A push along `axis`: each velocity word gains floor(axis_i × amount / 2^31),
// with `vertical` as the amount of the y word and `horizontal` of x and z
// (thrust and lift often push the two differently). Words wrap at 16 bits.
void push_along_q31(RawVelocity& velocity, const Q31Axis& axis, std::int32_t horizontal, std::int32_t vertical);
// The opposite: each word loses floor(axis_i × amount / 2^31). Floored before
// the subtraction, this is not a push by -amount.
void remove_along_q31(RawVelocity& velocity, const Q31Axis& axis, std::int32_t amount);

// The projection of the signed 16-bit lanes of `packed` (bits 0-15, 16-31,
// 32-47; the rest ignored) onto `axis`, in the lanes' raw units.
std::int32_t dot_q31(const Q31Axis& axis, std::uint64_t packed);

// Component D bytes 5 to 11, carried unchanged for the craft's steering.
struct HoverSteeringTail {
  std::uint8_t enable_pitch_steering_raw = 0;
  std::int16_t forward_probe_raw = 0;
  std::int16_t lateral_probe_raw = 0;
  std::uint8_t classifier_flags = 0;
  std::uint8_t reserved = 0;
  friend constexpr bool operator==(const HoverSteeringTail&, const HoverSteeringTail&) = default;
};

// The player craft's hover tuning, from its collision entry. The defaults are
// what the game runs with when the entry cannot be read.
struct HoverPhysicsConfig {
  std::int32_t projection_threshold_rate_raw = 0;
  std::int32_t correction_rate_raw = 500;
  std::int32_t steering_divisor_raw = 28;  // never 0
  std::uint32_t state_policy = 8;
  std::int32_t strength_raw = 0x900000;
  std::int16_t base_clearance_raw = 150;
  std::int16_t lift_range_raw = 125;
  std::int16_t near_boost_range_raw = 100;
  std::int16_t damping_range_raw = 200;
  bool surface_mode = true;
  bool offset_sample = true;
  std::int16_t acceleration_raw = 1400;
  std::int16_t overspeed_correction_raw = -300;
  std::uint16_t target_speed_base_raw = 3000;
  HoverSteeringTail steering_tail;
  bool couple_yaw_into_roll = true;

  // Read from the craft's collision entry: components A to D (each at least
  // its record's size; only the leading bytes count) and the state-policy
  // word. None when a component is missing or short or the steering divisor
  // is 0; the caller then runs with the defaults.
  static std::optional<HoverPhysicsConfig> from_record(const qel_formats::collision::CollisionEntry& entry);

  // Built from the four drive components and the type's state-policy word;
  // none when a component is missing or the steering divisor is 0.
  static std::optional<HoverPhysicsConfig> from_descriptors(
      const std::optional<entity_collision_state::SubAPropulsionDescriptor>& propulsion,
      const std::optional<entity_collision_state::SubBLateralDescriptor>& lateral,
      const std::optional<entity_collision_state::SubCLiftDescriptor>& lift,
      const std::optional<entity_collision_state::SubDSteeringDescriptor>& steering, std::uint32_t state_policy);

  friend constexpr bool operator==(const HoverPhysicsConfig&, const HoverPhysicsConfig&) = default;
};

// The horizontal drive of a hovering body for one frame: bleeds off sideways
// velocity, then (when `direction` is positive or negative) pushes the
// velocity along the forward axis toward `target_speed_raw`, never past it.
// Changes only `velocity_raw`; a frame longer than 125000 µs counts as 125000.
void apply_horizontal_velocity_raw(const HoverPhysicsConfig& config, std::int32_t target_speed_raw,
                                   std::int32_t drive_scale_percent, float direction, const HoverBasis& basis,
                                   RawVelocity& velocity_raw, std::uint32_t elapsed_micros);

}  // namespace qel_game::hover
