#pragma once

// A level's terrain grid straight from a TerrainSpec, for tests that query
// the grid itself. (Tests of the reader go through terrain_section instead.)

#include <algorithm>
#include <cstdint>

#include "qel_formats/terrain.hpp"
#include "testkit/terrain_writer.hpp"

namespace testkit {

inline qel_formats::terrain::TerrainGrid terrain_grid(const TerrainSpec& spec) {
  qel_formats::terrain::TerrainGrid grid;
  grid.header = spec.header;
  grid.cells.assign(spec.cells.begin(), spec.cells.end());
  return grid;
}

// Every cell at `height_step` (× 32 raw units), with the sea at `sea_level_raw`.
inline TerrainSpec flat_terrain(std::int8_t height_step, std::int16_t sea_level_raw) {
  TerrainSpec spec;
  spec.sea_level(sea_level_raw);
  std::ranges::fill(spec.cells, std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(height_step), 0, 0});
  return spec;
}

// A level without a sea: the whole header word at -4096 raw units, below any
// terrain.
inline TerrainSpec& without_sea(TerrainSpec& spec) {
  spec.header[0] = 0x00;
  spec.header[1] = 0x00;
  spec.header[2] = 0xF0;
  spec.header[3] = 0xFF;
  return spec;
}

}  // namespace testkit
