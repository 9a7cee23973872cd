#pragma once

// Whether a body strikes a hive hard enough: the direction from the body's
// contact point to the hive's point, and the body's closing speed along it
// times its mass.

#include <array>
#include <cstdint>

namespace qel_game::hive_impact {

// Raw words: positions x, y, z (16 bits each, wrapping), velocity per axis.
struct HiveImpactInput {
  std::array<std::uint16_t, 3> body_position{};
  std::array<std::uint16_t, 3> contact_offset{};
  std::array<std::uint16_t, 3> hive_point{};
  std::array<std::int16_t, 3> body_velocity{};
  std::uint16_t mass = 0;
};

struct HiveImpact {
  std::int32_t closing_speed = 0;
  std::int32_t strength = 0;             // closing speed × mass
  std::array<std::int16_t, 3> normal{};  // Q15 unit vector toward the hive's point
  bool hit = false;                      // closing speed above 500 and strength above 75,000
  friend constexpr bool operator==(const HiveImpact&, const HiveImpact&) = default;
};

inline constexpr std::int32_t HIVE_IMPACT_MIN_SPEED = 501;
inline constexpr std::int32_t HIVE_IMPACT_MIN_STRENGTH = 75001;

// The sum of the squared offsets is held within 32 bits rather than wrapping,
// so there is always a direction: along the offset, or (0x7FFF, 0x7FFF,
// 0x7FFF) when the contact point is the hive's point.
HiveImpact evaluate_hive_impact(const HiveImpactInput& input);

}  // namespace qel_game::hive_impact
