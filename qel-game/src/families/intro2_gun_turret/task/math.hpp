#pragma once

// The turret's axis arithmetic: two Q31 axes of a basis turned together by an
// angle word. The turret aims with it; the guided missile rolls and steers
// its own basis with it, and the meteor rolls with it.

#include <array>
#include <cstdint>

#include "qel_game/actors/hover.hpp"

namespace qel_game::intro2_gun_turret::task::math {

// Turns the pair (a, b) by `angle` (0x4000 a quarter turn), with the sine and
// cosine of the quarter-wave table widened from Q15 to Q31:
// a' = a·cos + b·sin, b' = b·cos − a·sin, each product shifted right by 31.
void rotate(hover::Q31Axis& a, hover::Q31Axis& b, std::uint16_t angle);

// The aim's arcsine table: asin(i / 1024) in angle units, truncated, with the
// first release's own entries 534, 1022 and 1023.
const std::array<std::int16_t, 1024>& arcsine_table();

// The octagonal distance of three signed differences: the largest magnitude
// plus half the other two (integer halving).
std::int32_t octagonal_distance(const std::array<std::int32_t, 3>& d);

struct TrackInput {
  std::array<hover::Q31Axis, 3> basis{};  // rows R0, R1, R2
  std::int32_t yaw = 0;
  std::int32_t pitch = 0;
  std::uint32_t elapsed = 0;  // µs
  std::uint32_t tick = 0;
  std::array<std::int16_t, 3> turret{};  // raw positions and velocity
  std::array<std::int16_t, 3> target{};
  std::array<std::int16_t, 3> target_velocity{};
  std::int32_t speed = 1;  // the projectile speed, never 0
  bool drop = false;
};

struct TrackOutput {
  std::array<std::int32_t, 3> aim{};
  std::int32_t yaw = 0;
  std::int32_t pitch = 0;
  bool fire = false;
  friend constexpr bool operator==(const TrackOutput&, const TrackOutput&) = default;
};

// One aiming step: the lead-corrected aim point, the gun turned toward it by
// at most elapsed / 32 on each axis, and whether it is on target.
TrackOutput track(const TrackInput& in);

}  // namespace qel_game::intro2_gun_turret::task::math
