#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qel_formats::radar_projection {

// One cell of the coordinate grid: eight 16-bit values.
using CoordinateEntry = std::array<std::int16_t, 8>;

// The radar's projection tables, taken from the first three linkage records:
// a shade grid and, at half its size, a coordinate grid and a mask grid.
struct RadarProjectionTables {
  std::vector<std::uint8_t> shade;  // width × height
  std::vector<CoordinateEntry> coordinates;
  std::vector<std::uint8_t> mask;
  std::size_t width = 0;
  std::size_t height = 0;
};

}  // namespace qel_formats::radar_projection
