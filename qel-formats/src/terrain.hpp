#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "qel_core/error.hpp"

namespace qel_formats::terrain {

inline constexpr std::size_t GRID_SIZE = 256;
inline constexpr std::size_t CELL_COUNT = GRID_SIZE * GRID_SIZE;
inline constexpr std::size_t HEADER_SIZE = 20;
inline constexpr std::size_t SECTION_SIZE = HEADER_SIZE + CELL_COUNT * 3;  // 196,628

// Byte 0 the signed height step, byte 1 the object byte, byte 2 the flag bits.
using TerrainCell = std::array<std::uint8_t, 3>;

// Section 10: the level's 256 × 256 landscape; cell (x, z) at index x × 256 + z.
struct TerrainGrid {
  std::vector<TerrainCell> cells;
  std::array<std::uint8_t, HEADER_SIZE> header{};  // kept as read

  std::size_t width() const { return GRID_SIZE; }
  std::size_t height() const { return GRID_SIZE; }
};

qel_core::QelResult<TerrainGrid> parse_terrain(std::span<const std::uint8_t> payload);

}  // namespace qel_formats::terrain
