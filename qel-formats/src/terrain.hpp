#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "qel_core/error.hpp"
#include "qel_formats/fixed_math.hpp"

namespace qel_formats::terrain {

inline constexpr std::size_t GRID_SIZE = 256;
inline constexpr std::size_t CELL_COUNT = GRID_SIZE * GRID_SIZE;
inline constexpr std::size_t HEADER_SIZE = 20;
inline constexpr std::size_t SECTION_SIZE = HEADER_SIZE + CELL_COUNT * 3;  // 196,628

// Byte 0 the signed height step, byte 1 the object byte, byte 2 the flag bits.
using TerrainCell = std::array<std::uint8_t, 3>;

// Section 10: the level's 256 × 256 landscape; cell (x, z) at index x × 256 + z.
//
// Raw coordinates are 8.8 fixed point: the high byte picks the cell, the low
// byte is the fraction inside it. A raw height is world units × 256; one step of
// a cell's height byte is 32 raw units.
struct TerrainGrid {
  std::vector<TerrainCell> cells;
  std::array<std::uint8_t, HEADER_SIZE> header{};  // kept as read

  std::size_t width() const { return GRID_SIZE; }
  std::size_t height() const { return GRID_SIZE; }

  // Header bytes 1-2: the sea level as a raw height.
  std::int16_t sea_level() const;
  // Header bytes 0-3 as one word; it changes whenever the sea level does.
  std::uint32_t header_word() const;
  // Header bytes 4-15: the light direction (x, y, z; y vertical), three signed
  // words. Its slant carries shadows and surface-hugging shapes across the
  // ground (the world-surface projection).
  std::array<std::int32_t, 3> light_direction() const;
  // Header bytes 16-17: the height below which the terrain darkens as water
  // covers it, and bytes 18-19: the depth over which it darkens fully; both raw.
  std::int16_t shade_sea_level() const;
  std::int16_t shade_depth() const;
  // Whether the level has a sea at all: header bytes 0-3, the sea level in
  // 1/256 raw units as a signed word, at least -4095 raw units.
  bool sea_present() const { return static_cast<std::int32_t>(header_word()) >= -4095 * 256; }

  // The signed height step of cell (cx, cz); 0 for a grid that is not whole.
  std::int32_t height_step(std::uint8_t cx, std::uint8_t cz) const {
    return cells.size() == CELL_COUNT ? static_cast<std::int8_t>(cells[(std::size_t{cx} << 8) | cz][0]) : 0;
  }

  // Ground height in world units at world (x, z); both coordinates wrap at 256.
  float height_at(float x, float z) const;

  // Ground height in raw units at raw (x, z), interpolated between the four
  // surrounding cell corners; the grid wraps at its edges.
  std::int16_t bilinear_height_raw(std::uint16_t x, std::uint16_t z) const {
    if (cells.size() != CELL_COUNT) return 0;
    const std::size_t cx = x >> 8, cz = z >> 8;
    const std::size_t nx = (cx + 1) & 0xff, nz = (cz + 1) & 0xff;
    const std::int32_t fx = x & 0xff, fz = z & 0xff;
    auto h = [this](std::size_t i) { return std::int32_t{static_cast<std::int8_t>(cells[i][0])}; };
    const std::int32_t h00 = h(cx << 8 | cz), h10 = h(nx << 8 | cz);
    const std::int32_t h01 = h(cx << 8 | nz), h11 = h(nx << 8 | nz);
    // Every product stays far inside 32 bits; the shifts are floor divisions.
    using fixed_math::floor_shr;
    const std::int32_t row0 = 32 * h00 + floor_shr((h10 - h00) * 32 * fx, 8);
    const std::int32_t row1 = 32 * h01 + floor_shr((h11 - h01) * 32 * fx, 8);
    return static_cast<std::int16_t>(row0 + floor_shr((row1 - row0) * fz, 8));
  }
};

// Height of the sea surface with its three travelling waves at raw (x, z) for
// the wave phase `phase`. `ground` is the terrain height the caller sampled at
// the point; on land (ground at or above the sea) the result is the ground, and
// the surface never drops below it. The waves grow with the depth of the water.
std::int16_t wave_surface_raw(std::uint16_t x, std::uint16_t z, std::uint32_t phase, std::int16_t sea_level,
                              std::int16_t ground);

qel_core::QelResult<TerrainGrid> parse_terrain(std::span<const std::uint8_t> payload);

}  // namespace qel_formats::terrain
