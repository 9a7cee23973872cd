#include "qel_game/actors/hive_impact.hpp"

#include <algorithm>
#include <limits>

#include "qel_formats/fixed_math.hpp"

namespace qel_game::hive_impact {

namespace {

namespace fm = qel_formats::fixed_math;

constexpr std::int16_t HIVE_NORMAL_FULL = 0x7FFF;

std::int32_t saturated_i32(std::int64_t v) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

HiveImpact evaluate_hive_impact(const HiveImpactInput& input) {
  std::array<std::int16_t, 3> d{};
  std::int64_t squares = 0;
  for (std::size_t axis = 0; axis < 3; ++axis) {
    const auto contact = static_cast<std::uint16_t>(input.body_position[axis] + input.contact_offset[axis]);
    d[axis] = static_cast<std::int16_t>(static_cast<std::uint16_t>(input.hive_point[axis] - contact));
    squares += std::int64_t{d[axis]} * d[axis];
  }
  // Three far-apart axes would overflow the 32-bit sum: it is held at the
  // largest distance a sum can show instead of wrapping negative.
  const std::int32_t g = saturated_i32(squares);

  HiveImpact impact;
  if (g > 0) {
    const auto length = static_cast<std::int32_t>(fm::floor_sqrt(static_cast<std::uint64_t>(g)));
    for (std::size_t axis = 0; axis < 3; ++axis) {
      const std::int32_t toward = -std::int32_t{d[axis]};
      impact.normal[axis] = toward == length ? HIVE_NORMAL_FULL : static_cast<std::int16_t>(toward * 32768 / length);
    }
  } else {
    // The contact point is the hive's point: every axis counts in full.
    impact.normal = {HIVE_NORMAL_FULL, HIVE_NORMAL_FULL, HIVE_NORMAL_FULL};
  }

  std::int64_t dot = 0;
  for (std::size_t axis = 0; axis < 3; ++axis) dot += std::int64_t{input.body_velocity[axis]} * impact.normal[axis];
  impact.closing_speed = saturated_i32(fm::floor_shr(dot, 16));
  impact.strength = saturated_i32(std::int64_t{impact.closing_speed} * input.mass);
  impact.hit = impact.closing_speed >= HIVE_IMPACT_MIN_SPEED && impact.strength >= HIVE_IMPACT_MIN_STRENGTH;
  return impact;
}

}  // namespace qel_game::hive_impact
