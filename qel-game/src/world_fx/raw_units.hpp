#pragma once

// The raw units of the world effects: positions packed as x (bits 0-15,
// unsigned), y (bits 16-31, signed) and z (bits 32-47, unsigned) in 1/256 world
// unit, and velocity words in 1/256 world unit per 2^20 µs.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_formats/terrain.hpp"
#include "qel_game/population/raw_position.hpp"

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

// A raw x or z word of a placement as a world coordinate: read signed, then
// taken into [0, 256), as a carried body is set down.
inline float placed_world_axis(std::uint16_t raw) {
  const float w = static_cast<float>(static_cast<std::int16_t>(raw)) / 256.0f;
  return w < 0.0f ? w + 256.0f : w;
}

// The grid index of the cell under raw (x, z): x cell in the high byte.
constexpr std::size_t raw_cell_index(std::int32_t x_raw, std::int32_t z_raw) {
  return static_cast<std::uint32_t>(x_raw & 0xFF00) | ((z_raw >> 8) & 0xFF);
}

// The grid's cell at `index`; an index past the grid stops the program.
inline const qel_formats::terrain::TerrainCell& terrain_cell(const qel_formats::terrain::TerrainGrid& grid,
                                                             std::size_t index) {
  if (index >= grid.cells.size()) qel_core::fatal_stop(fmt::format("terrain cell index {} outside the grid", index));
  return grid.cells[index];
}

// A world point in raw words: × 256 rounded half away from zero and
// saturated, x and z wrapping at 16 bits, y signed.
inline RawPosition raw_point(const WorldPoint& p) {
  namespace fm = qel_formats::fixed_math;
  return {fm::wrap_cast<std::uint16_t>(fm::raw_from_world(p[0])), fm::wrap_cast<std::int16_t>(fm::raw_from_world(p[1])),
          fm::wrap_cast<std::uint16_t>(fm::raw_from_world(p[2]))};
}

// `p` moved by `sign` × `d`, wrapping like a raw position.
inline RawPosition raw_offset(const RawPosition& p, const std::array<std::int32_t, 3>& d, std::int32_t sign) {
  namespace fm = qel_formats::fixed_math;
  return {fm::wrap_cast<std::uint16_t>(p.x + sign * d[0]), fm::wrap_cast<std::int16_t>(p.y + sign * d[1]),
          fm::wrap_cast<std::uint16_t>(p.z + sign * d[2])};
}

// A particle's step as the sweeps halve it: the 16-bit difference of its
// ends (so a step across the world's edge is short), the half of it toward
// zero, the middle (the end less the half) and the length, floored and
// capped at 65535.
struct RawSweep {
  RawPosition mid;
  std::array<std::int32_t, 3> half{};
  std::int32_t length = 0;

  static RawSweep between(const WorldPoint& start, const WorldPoint& end) {
    namespace fm = qel_formats::fixed_math;
    const RawPosition from = raw_point(start);
    const RawPosition to = raw_point(end);
    const std::array<std::int32_t, 3> step{fm::wrap_cast<std::int16_t>(to.x - from.x),
                                           fm::wrap_cast<std::int16_t>(to.y - from.y),
                                           fm::wrap_cast<std::int16_t>(to.z - from.z)};
    RawSweep sweep;
    sweep.half = {step[0] / 2, step[1] / 2, step[2] / 2};
    sweep.mid = raw_offset(to, sweep.half, -1);
    const std::uint64_t squared = static_cast<std::uint64_t>(
        std::int64_t{step[0]} * step[0] + std::int64_t{step[1]} * step[1] + std::int64_t{step[2]} * step[2]);
    sweep.length = static_cast<std::int32_t>(std::min<std::uint64_t>(fm::floor_sqrt(squared), 65535));
    return sweep;
  }
};

inline WorldPoint world_point(const RawPosition& p) {
  return {static_cast<float>(p.x) / 256.0f, static_cast<float>(p.y) / 256.0f, static_cast<float>(p.z) / 256.0f};
}
// The world point of a packed raw position; bits 48-63 are ignored.
inline WorldPoint world_point(std::uint64_t packed) { return world_point(RawPosition::from_packed(packed)); }

}  // namespace qel_game::world_fx
