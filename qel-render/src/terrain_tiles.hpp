#pragma once

// What the terrain and water drawing take besides the terrain itself: the tile
// frames the world effects prepare for textured terrain and water, and the
// wobble of infected terrain corners.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace qel_render::terrain_tiles {

// An atlas rectangle: u_lo, v_lo, u_hi, v_hi.
using TileRect = std::array<float, 4>;

// The textured terrain of a level, built by the world effects' terrain frame
// worker. Texture names are GL names of the renderer that draws them.
struct TerrainFrames {
  std::vector<TileRect> tile_rects;
  // 5-byte records: the corner selectors (0 to 3) of c00, c10, c11, c01, then
  // the tile index; indexed by c01 × 125 + c11 × 25 + c10 × 5 + c00 of the
  // corners' material codes 0 to 4.
  std::vector<std::array<std::uint8_t, 5>> combinations;
  // Per tile, a grey factor for each of the eight shade levels.
  std::vector<std::array<float, 8>> shade_tables;
  // The five infection overlay tiles: one corner, two adjacent corners, two
  // opposite corners, three corners, the whole cell.
  std::array<TileRect, 5> overlay_rects{};
  // The palette row (0 to 31) of each shade level.
  std::array<std::uint8_t, 8> shade_values{};
  // The level's first eight fog-gradient words whole: the palette row in the
  // top byte of each; 0 where the gradient is shorter.
  std::array<std::uint32_t, 8> fog_gradient{};
  // The number B of the first terrain sprite.
  std::uint32_t sprite_base = 0;
  std::uint32_t rgba_texture = 0;
  std::uint32_t index_texture = 0;
  std::uint32_t palette_texture = 0;
  std::uint32_t overlay_texture = 0;
  // The view extent in cells.
  std::uint32_t view_width = 52;
  std::uint32_t view_depth = 30;
  // Software renderer only: per terrain sprite B to B+129 (the 120 transition
  // tiles, the 5 infection shapes, the 5 water frames) its native sprite handle
  // in bits 0 to 31 and the sprite's placement word in bits 32 to 63. Absent
  // when any of them could not be made.
  std::optional<std::vector<std::uint64_t>> native_sprites;
  // With the native sprites: the RGB565 colour the software renderer shows
  // where the ground it draws does not reach below the horizon.
  std::uint32_t native_key_colour = 0;
};

// The textured water: five tiles chosen by which corners of a cell are under water.
struct WaterFrames {
  std::array<std::array<float, 8>, 5> shade_tables{};
  std::array<TileRect, 5> tile_rects{};
  std::array<std::uint8_t, 8> shade_values{};
  std::uint32_t rgba_texture = 0;
  std::uint32_t index_texture = 0;
  std::uint32_t palette_texture = 0;
  std::uint32_t view_width = 52;
  std::uint32_t view_depth = 30;
};

// Which tile and which of its corners each corner of a terrain cell takes, by
// the cell's infected (or, for water, submerged) corners: one bit per corner.
// Tile 0 covers one corner, 1 two adjacent ones, 2 two opposite ones, 3 three,
// 4 the whole cell.
struct CornerPattern {
  std::array<std::uint8_t, 4> selectors;  // per cell corner, the tile corner it takes
  std::uint8_t tile;
};
extern const std::array<CornerPattern, 16> CORNER_PATTERNS;

// Infected terrain corners wobble: every frame gives sixteen small signed
// displacements and a field of 256 noise bytes from which the terrain drawing
// picks each infected corner's horizontal offset. The wobble swells and fades
// in a slow cycle, and the noise is reseeded each time it has faded out.
struct InfectionTerrainAnimation {
  std::array<std::uint16_t, 128> noise{};
  // Entries 0 to 7 follow `phase_a`, 8 to 15 `phase_b`; each lies in −32 … 32.
  std::array<std::int8_t, 16> offsets{};
  std::uint32_t phase_a = 0;  // the low 16 bits are an angle
  std::uint32_t phase_b = 0;
  std::int32_t amplitude = 0;  // 0 … 65,535
  std::uint32_t seed = 0;
  std::int8_t direction = -1;  // > 0 while the amplitude rises

  // Moves the animation on by a frame's elapsed time (microseconds).
  void advance(std::uint32_t elapsed_us);

  // Byte `i` of the noise field (each value low byte first).
  std::uint8_t noise_byte(std::size_t i) const {
    const std::uint16_t v = noise[(i >> 1) & 127];
    return static_cast<std::uint8_t>((i & 1) != 0 ? v >> 8 : v);
  }
};

}  // namespace qel_render::terrain_tiles
