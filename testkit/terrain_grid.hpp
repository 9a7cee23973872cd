#pragma once

// A level's terrain grid straight from a TerrainSpec, for tests that query
// the grid itself. (Tests of the reader go through terrain_section instead.)

#include <algorithm>
#include <cstdint>

#include "qel_formats/terrain.hpp"
#include "testkit/terrain_writer.hpp"

namespace testkit {

inline qel_formats::terrain::TerrainGrid terrain_grid(const TerrainSpec& blueprint) {
  qel_formats::terrain::TerrainGrid grid;
  grid.header = blueprint.header;
  grid.cells.assign(blueprint.cells.begin(), blueprint.cells.end());
  return grid;
}

// Every cell at `height_step` (× 32 raw units), with the sea at `sea_level_raw`.
inline TerrainSpec flat_terrain(std::int8_t height_step, std::int16_t sea_level_raw) {
  TerrainSpec blueprint;
  blueprint.sea_level(sea_level_raw);
  std::ranges::fill(blueprint.cells, std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(height_step), 0, 0});
  return blueprint;
}

// A level without a sea: the whole header word at -4096 raw units, below any
// terrain.
inline TerrainSpec& without_sea(TerrainSpec& blueprint) {
  blueprint.header[0] = 0x00;
  blueprint.header[1] = 0x00;
  blueprint.header[2] = 0xF0;
  blueprint.header[3] = 0xFF;
  return blueprint;
}

}  // namespace testkit
