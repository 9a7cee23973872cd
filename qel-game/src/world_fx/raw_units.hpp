#pragma once

// The raw units of the world effects: positions packed as x (bits 0-15,
// unsigned), y (bits 16-31, signed) and z (bits 32-47, unsigned) in 1/256 world
// unit, and velocity words in 1/256 world unit per 2^20 µs.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/entity/raw_position.hpp"

namespace qel_game::world_fx {

using WorldPoint = std::array<float, 3>;
using entity::RawPosition;

// A raw velocity word in world units per second: v × 1000000 / 2^20 / 256.
inline float world_velocity(std::int32_t raw) { return static_cast<float>(raw) * 0.95367431640625f / 256.0f; }
inline std::array<float, 3> world_velocity(const std::array<std::int32_t, 3>& raw) {
  return {world_velocity(raw[0]), world_velocity(raw[1]), world_velocity(raw[2])};
}

// A world velocity as the raw word peers receive: × 256 × 1.048576, rounded
// half away from zero, saturated.
inline std::int16_t raw_velocity_word(float v) {
  return qel_formats::fixed_math::saturating_cast<std::int16_t>(std::round(v * 256.0f * 1.048576f));
}

// A world coordinate as a raw word: × 256, rounded half away from zero, low 16 bits.
inline std::uint16_t raw_word(float v) {
  return qel_formats::fixed_math::wrap_cast<std::uint16_t>(qel_formats::fixed_math::raw_from_world(v));
}

// A world x or z coordinate reduced into [0, 256), as the world wraps.
inline float wrap_world(float v) {
  float r = v - std::trunc(v / 256.0f) * 256.0f;
  if (r < 0.0f) r += 256.0f;
  return r;
}

// The grid index of the cell under raw (x, z): x cell in the high byte.
constexpr std::size_t raw_cell_index(std::int32_t x_raw, std::int32_t z_raw) {
  return static_cast<std::uint32_t>(x_raw & 0xFF00) | ((z_raw >> 8) & 0xFF);
}

inline WorldPoint world_point(const RawPosition& p) {
  return {static_cast<float>(p.x) / 256.0f, static_cast<float>(p.y) / 256.0f, static_cast<float>(p.z) / 256.0f};
}
// The world point of a packed raw position; bits 48-63 are ignored.
inline WorldPoint world_point(std::uint64_t packed) { return world_point(RawPosition::from_packed(packed)); }

}  // namespace qel_game::world_fx
