#pragma once

// The terrain sprites of a level, painted for the sample installation and the
// tests: 120 transition tiles (each corner in the colours of its terrain kind:
// wet sand, sand, grass, rock, snow), 5 infection shapes and 5 shoreline
// frames, all indexed sprites of `tile_size` pixels a side with shade palettes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "testkit/sprites_writer.hpp"

namespace testkit {

struct TerrainArt {
  std::uint16_t sprite_base = 64;
  std::uint16_t tile_size = 16;

  // The palette row of each of the eight fog levels, darkest first.
  static constexpr std::array<std::uint8_t, 8> FOG_ROWS = {10, 13, 16, 19, 22, 25, 28, 31};
  // Fog-gradient words carrying those rows in their top bytes.
  static std::array<std::uint32_t, 8> fog_gradient();

  // Adds the 130 sprites, numbered from `sprite_base`, to the atlas from row
  // `first_row` on; returns the number of atlas rows they take.
  std::size_t add_to(SpritesWriter& writer, std::size_t first_row) const;
  // How many atlas rows `add_to` takes.
  std::size_t atlas_rows() const;

  // The palette indices of tile `tile` (0 to 119), rows of `tile_size`.
  std::vector<std::uint8_t> tile_pixels(std::size_t tile) const;
  // The kind (0 to 4) that palette index `index` of a tile paints.
  static std::size_t kind_of_index(std::uint8_t index) { return (index - 1u) / 3u; }
};

// 32 shade rows of 16 colours, as 15-bit colours: row r is the colour at
// (r + 1) / 32 of its brightness.
std::vector<std::uint8_t> shade_palette(const std::array<std::array<std::uint8_t, 3>, 16>& colours);

}  // namespace testkit
