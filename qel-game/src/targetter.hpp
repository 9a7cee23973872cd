#pragma once

// The fixed-point geometry the targetter picks its target with: points along
// the craft's aim ray, a cheap distance on the wrapping landscape, and the
// reach of a probe. Positions are packed raw words: x in bits 0-15, y in bits
// 16-31, z from bit 32.

#include <array>
#include <cstdint>

namespace qel_game::targetter {

struct AimRay {
  std::int32_t kind = 0;                    // 1: ballistic, the ray falls
  std::array<std::int32_t, 3> direction{};  // raw units per 1000 steps
  std::array<std::uint16_t, 3> origin{};    // raw

  static constexpr std::int32_t BALLISTIC = 1;
};

// The ray's point at parameter `t`: origin + direction × t / 1000 on each axis
// (32-bit products, truncating division); a ballistic ray also falls by
// (3 t²) >> 12. x and y come back as 16-bit lanes, z as a 32-bit one.
std::uint64_t ray_point_at(const AimRay& ray, std::int32_t t);

// The largest of the three wrapped axis distances plus half the other two.
std::int32_t approximate_wrapping_distance_raw(std::uint64_t a, std::uint64_t b);

// Whether a target at `offset` from a probe of reach `reach` is within the
// probe's sphere of radius reach + 120; a probe of reach 0 reaches nothing.
bool targetter_probe_in_reach(std::uint16_t reach, const std::array<std::int32_t, 3>& offset);

// The health marker's channel: 0xFFFF for a health of 0x10000 or more or a
// maximum of 0, else (health × 65535) / max in 64 bits, truncated and kept to
// its low 16 bits, so a health above its maximum wraps round as the first
// release showed it.
std::uint16_t targetter_health_channel(std::int32_t health, std::int32_t max);

}  // namespace qel_game::targetter
