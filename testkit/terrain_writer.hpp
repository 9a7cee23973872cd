#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "testkit/ovl_writer.hpp"

namespace testkit {

// A 256 × 256 landscape: cell (x, z) at x × 256 + z, three bytes each.
struct TerrainSpec {
  std::array<std::uint8_t, 20> header{};
  std::vector<std::array<std::uint8_t, 3>> cells = std::vector<std::array<std::uint8_t, 3>>(256 * 256);

  std::array<std::uint8_t, 3>& cell(std::size_t x, std::size_t z) { return cells.at(x * 256 + z); }
  // The sea level in raw units (height step × 32), header bytes 1-2.
  TerrainSpec& sea_level(std::int16_t raw);
  // The sea level as the whole packed water word, header bytes 0-3: the raw
  // level with 8 fraction bits, so that the word shifted right by 8 (the
  // game's reading) and bytes 1-2 give the same level, a negative one too.
  TerrainSpec& water_word(std::int16_t raw);
  // The light direction, header bytes 4-15.
  TerrainSpec& light_direction(std::int32_t x, std::int32_t y, std::int32_t z);
  // The submerged shading: its sea level (bytes 16-17) and depth (bytes 18-19).
  TerrainSpec& water_shading(std::int16_t sea_level_raw, std::int16_t depth_raw);
};

// Rolling hills that drop below the sea towards the edges of the map: heights
// between -56 and 88 steps (never a marker byte), sea level 0.
TerrainSpec hills_and_sea(std::uint32_t seed);

// Section 10: the 20 header bytes and the 196,608 cell bytes.
SectionBytes terrain_section(const TerrainSpec& terrain);

}  // namespace testkit
