#pragma once

// The fixed-point geometry the targetter picks its target with: points along
// the craft's aim ray, a cheap distance on the wrapping landscape, and the
// reach of a probe. Positions are packed raw words: x in bits 0-15, y in bits
// 16-31, z from bit 32.

#include <array>
#include <cstdint>

namespace qel_game::targetter {

// The targetter as its markers read it; the targetter's own update fills it.
struct TargetSlot {
  std::uint32_t tag = 0;  // 1: an entity
  std::uint32_t entity_id = 0;
  friend constexpr bool operator==(const TargetSlot&, const TargetSlot&) = default;
};
struct TargetterState {
  static constexpr std::uint32_t NO_SLOT_A_TARGET = 1000000;  // a slot-A word from here on names nothing
  static constexpr std::uint8_t POSITION_MARKER_A = 1;
  static constexpr std::uint8_t HEALTH_MARKER_STYLE = 2;
  static constexpr std::uint8_t POSITION_MARKER_STYLE = 4;

  std::array<TargetSlot, 2> targets{};  // slot A, slot B
  std::uint32_t slot_b = 0;
  std::uint32_t slot_a = NO_SLOT_A_TARGET;
  std::uint8_t marker_flags = 0;
  std::uint8_t enabled = 0;                                       // bit 0
  std::array<std::array<std::int16_t, 3>, 2> marker_positions{};  // A and B, raw x, y, z
  std::uint32_t spin = 0;                                         // an angle word in its low half
  friend constexpr bool operator==(const TargetterState&, const TargetterState&) = default;
};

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
