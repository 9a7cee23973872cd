#pragma once

// The landscape as the HUD radar and the full-screen map show it: one shade
// byte per terrain cell, and a coverage level per cell that says how well the
// radar stations on the terrain see it. The cache keeps the current level's
// rasters (ResourceCache::initialize_level_terrain_radar builds them,
// advance_radar_sea_refresh re-shades them after the sea level changes).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "qel_formats/world_random.hpp"

namespace qel_game::gameplay_radar {

inline constexpr std::uint8_t SHADE_UNCOVERED = 32;
inline constexpr std::uint8_t SHADE_GRID_LINE = 33;
inline constexpr std::uint8_t SHADE_BRIGHT = 34;  // any computed shade above 33
inline constexpr std::uint8_t SHADE_RADAR_STATION = 24;
// An object whose value is this is a radar station.
inline constexpr std::uint32_t RADAR_SOURCE_VALUE = 8;

struct TerrainRadar {
  // Two four-bit levels a byte: cell (x, z) in byte (z × 256 + x) / 2, the low
  // nibble for even x.
  std::vector<std::uint8_t> coverage;
  // Shade of cell (x, z) at z × 256 + x: transposed against the terrain grid.
  std::vector<std::uint8_t> raster;
  std::int32_t coverage_radius = 0;
  std::uint8_t shade_base = 0;
  std::uint8_t shade_gain = 0;  // the shade multiplier minus one
  std::uint8_t coverage_peak = 0;
  bool sea_policy = false;  // cells under the sea shade without their own colour bits
  std::uint64_t generation = 0;

  std::uint8_t coverage_at(std::uint8_t x, std::uint8_t z) const {
    const std::uint8_t byte = coverage[(std::size_t{z} * 256 + x) / 2];
    return (x & 1) != 0 ? byte >> 4 : byte & 0x0f;
  }
  std::uint8_t shade_at(std::uint8_t x, std::uint8_t z) const { return raster[std::size_t{z} * 256 + x]; }
};

// What a cell's radar pixel is made of.
struct RadarCellLook {
  std::uint8_t attribute = 0;  // light level in bits 5-7, infected bit 4, burned bit 3, colour in bits 0-2
  std::int8_t height_step = 0;
  bool radar_station = false;  // the cell holds a radar station's object
};

// The pixel of cell (x, z): uncovered cells are SHADE_UNCOVERED, covered ones
// darken with the cell's light level against the radar's coverage there (one
// step of the world random generator decides the light level's odd bit),
// grid lines every 32 cells win over both, and nothing exceeds SHADE_BRIGHT.
std::uint8_t radar_pixel(const TerrainRadar& radar, std::uint8_t x, std::uint8_t z, const RadarCellLook& look,
                         std::int16_t sea_level, qel_formats::world_random::WorldRandom& random);

struct TerrainRadarError {
  enum class Kind : std::uint8_t { Uninitialized, ResourceUnavailable, InvalidConfig };
  Kind kind = Kind::Uninitialized;
  std::string label;  // what is missing or bad; empty for Uninitialized

  // `ResourceUnavailable("radar terrain")`, `Uninitialized`
  std::string to_string() const;

  friend bool operator==(const TerrainRadarError&, const TerrainRadarError&) = default;
};

}  // namespace qel_game::gameplay_radar
