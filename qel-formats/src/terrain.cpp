#include "qel_formats/terrain.hpp"

#include <fmt/format.h>

#include <cstring>

namespace qel_formats::terrain {

static_assert(sizeof(TerrainCell) == 3);

namespace {

std::uint32_t header_u32(const std::array<std::uint8_t, HEADER_SIZE>& h, std::size_t at) {
  return std::uint32_t{h[at]} | std::uint32_t{h[at + 1]} << 8 | std::uint32_t{h[at + 2]} << 16 |
         std::uint32_t{h[at + 3]} << 24;
}
std::int16_t header_i16(const std::array<std::uint8_t, HEADER_SIZE>& h, std::size_t at) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(h[at] | h[at + 1] << 8));
}

}  // namespace

std::int16_t TerrainGrid::sea_level() const { return header_i16(header, 1); }

std::array<std::int32_t, 3> TerrainGrid::light_direction() const {
  return {static_cast<std::int32_t>(header_u32(header, 4)), static_cast<std::int32_t>(header_u32(header, 8)),
          static_cast<std::int32_t>(header_u32(header, 12))};
}

std::int16_t TerrainGrid::shade_sea_level() const { return header_i16(header, 16); }
std::int16_t TerrainGrid::shade_depth() const { return header_i16(header, 18); }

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
