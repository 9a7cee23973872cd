#include "qel_formats/terrain.hpp"

#include <fmt/format.h>

#include <cstring>

namespace qel_formats::terrain {

static_assert(sizeof(TerrainCell) == 3);

qel_core::QelResult<TerrainGrid> parse_terrain(std::span<const std::uint8_t> payload) {
  if (payload.size() != SECTION_SIZE) {
    return std::unexpected(qel_core::QelError::section(
        10, fmt::format("section 10 size mismatch: {} bytes, expected {}", payload.size(), SECTION_SIZE)));
  }
  TerrainGrid grid;
  std::memcpy(grid.header.data(), payload.data(), HEADER_SIZE);
  grid.cells.resize(CELL_COUNT);
  std::memcpy(grid.cells.data(), payload.data() + HEADER_SIZE, CELL_COUNT * 3);
  return grid;
}

}  // namespace qel_formats::terrain
