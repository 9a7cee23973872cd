#pragma once

// Terrain frames for tests and benchmarks of the software renderer's ground
// and water: the corner-shape table of the transition tiles, and 130 native
// sprites in its order (the sample installation's 120 transition tiles, each
// corner in the colours of its terrain kind; 5 infection shapes; 5 water
// frames). Header only: it is used by programs that link qel_render.

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "qel_game/presentation/terrain_render/corner_shapes.hpp"
#include "qel_render/native.hpp"
#include "qel_render/renderer.hpp"
#include "qel_render/terrain_tiles.hpp"
#include "testkit/terrain_art.hpp"

namespace testkit {

// Per corner-type code: the corner order of its tile and the tile.
inline std::vector<std::array<std::uint8_t, 5>> corner_shapes() {
  const auto& shapes = qel_game::terrain_render::CORNER_SHAPES;
  return {shapes.begin(), shapes.end()};
}

// 32 shade rows of 16 colours, row r at brightness (r + 1) / 32 of `colours`.
inline std::shared_ptr<const std::vector<std::uint16_t>> shaded_palette(
    const std::array<std::array<std::uint8_t, 3>, 16>& colours) {
  std::vector<std::uint16_t> p(512);
  for (unsigned row = 0; row < 32; ++row) {
    for (unsigned i = 0; i < 16; ++i) {
      const auto channel = [&](unsigned k) { return colours[i][k] * (row + 1) / 32; };
      p[row * 16 + i] =
          static_cast<std::uint16_t>(((channel(0) >> 3) << 11) | ((channel(1) >> 2) << 5) | (channel(2) >> 3));
    }
  }
  return std::make_shared<const std::vector<std::uint16_t>>(std::move(p));
}

inline constexpr std::uint16_t TERRAIN_TILE_SIZE = 32;
// Native sprite flags: index 0 transparent; drawn at half over what lies below.
inline constexpr std::uint16_t COLOUR_KEY = 0x01;
inline constexpr std::uint16_t TRANSLUCENT = 0x08;

// Terrain kinds 0 to 4 (wet sand, sand, grass, rock, snow) in three tones each,
// at indexes 1 + 3t to 3 + 3t, as the sample's tiles paint them.
inline std::shared_ptr<const std::vector<std::uint16_t>> ground_palette() {
  return shaded_palette({{{0, 0, 0},
                          {110, 80, 50},
                          {95, 70, 45},
                          {125, 92, 60},
                          {230, 205, 140},
                          {215, 190, 125},
                          {240, 220, 160},
                          {70, 160, 60},
                          {55, 140, 50},
                          {90, 175, 70},
                          {130, 125, 120},
                          {110, 105, 100},
                          {150, 145, 140},
                          {245, 245, 250},
                          {225, 230, 240},
                          {255, 255, 255}}});
}

// One 32 x 32 sprite of palette indexes from a function of the texel.
template <class Texel>
std::shared_ptr<qel_render::NativeSpriteSource> indexed_sprite(
    std::shared_ptr<const std::vector<std::uint16_t>> palette, std::uint16_t flags, Texel texel) {
  auto sprite = std::make_shared<qel_render::NativeSpriteSource>();
  std::vector<std::uint8_t> indexes(std::size_t{TERRAIN_TILE_SIZE} * TERRAIN_TILE_SIZE);
  for (unsigned y = 0; y < TERRAIN_TILE_SIZE; ++y) {
    for (unsigned x = 0; x < TERRAIN_TILE_SIZE; ++x) indexes[y * TERRAIN_TILE_SIZE + x] = texel(x, y);
  }
  sprite->texels = qel_render::NativeSpriteSource::Indexed{std::move(indexes), std::move(palette)};
  sprite->width = sprite->height = TERRAIN_TILE_SIZE;
  sprite->flags = flags;
  return sprite;
}

// Which tile corner a texel lies nearest: 0 top left, 1 top right, 2 bottom right, 3 bottom left.
inline unsigned nearest_corner(unsigned x, unsigned y) {
  const bool right = x >= TERRAIN_TILE_SIZE / 2, bottom = y >= TERRAIN_TILE_SIZE / 2;
  return bottom ? (right ? 2u : 3u) : (right ? 1u : 0u);
}

// The 130 terrain sprites in the order of the terrain frames' native list.
inline std::vector<std::shared_ptr<qel_render::NativeSpriteSource>> native_terrain_sprite_sources() {
  std::vector<std::shared_ptr<qel_render::NativeSpriteSource>> sprites;
  const auto ground = ground_palette();
  // The sample installation's transition tiles: each corner in the colours of its kind.
  const TerrainArt art{.sprite_base = 0, .tile_size = TERRAIN_TILE_SIZE};
  for (std::size_t tile = 0; tile < qel_game::terrain_render::TRANSITION_TILES; ++tile) {
    const std::vector<std::uint8_t> pixels = art.tile_pixels(tile);
    sprites.push_back(
        indexed_sprite(ground, 0, [&](unsigned x, unsigned y) { return pixels[y * TERRAIN_TILE_SIZE + x]; }));
  }
  // Infection shapes over the corners a pattern's tile covers: corner 3; 3 and
  // 2; 3 and 1; all but 0; all.
  const auto infection = shaded_palette(
      {{{0, 0, 0}, {170, 40, 200}, {120, 20, 150}, {210, 90, 230}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}}});
  constexpr std::array<unsigned, 5> INFECTED = {0b1000, 0b1100, 0b1010, 0b1110, 0b1111};
  for (unsigned covered : INFECTED) {
    sprites.push_back(indexed_sprite(infection, COLOUR_KEY, [&](unsigned x, unsigned y) {
      return ((covered >> nearest_corner(x, y)) & 1u) != 0 ? static_cast<std::uint8_t>(1 + (x / 8 + 2 * (y / 8)) % 3)
                                                           : std::uint8_t{0};
    }));
  }
  const auto water = shaded_palette(
      {{{0, 0, 0}, {20, 60, 110}, {30, 80, 130}, {40, 100, 150}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}}});
  for (unsigned covered : INFECTED) {
    sprites.push_back(indexed_sprite(water, COLOUR_KEY | TRANSLUCENT, [&](unsigned x, unsigned y) {
      return ((covered >> nearest_corner(x, y)) & 1u) != 0 ? static_cast<std::uint8_t>(1 + (x / 3 + y / 5) % 3)
                                                           : std::uint8_t{0};
    }));
  }
  return sprites;
}

// The 130 native terrain sprites made in `renderer`, in the order of the
// terrain frames' list; nothing when the renderer makes no native sprites.
inline std::optional<std::vector<std::uint64_t>> native_terrain_sprites(qel_render::Renderer& renderer) {
  std::vector<std::uint64_t> handles;
  for (const auto& sprite : native_terrain_sprite_sources()) {
    const auto handle = renderer.create_native_sprite(sprite);
    if (!handle) return std::nullopt;
    handles.push_back(*handle);
  }
  return handles;
}

// Frames that draw with the native sprites: rows of `depth` points, `width` rows across.
inline qel_render::TerrainFrames native_terrain_frames(std::vector<std::uint64_t> sprites, std::uint32_t width = 52,
                                                       std::uint32_t depth = 30) {
  qel_render::TerrainFrames frames;
  frames.combinations = corner_shapes();
  frames.shade_values = {12, 16, 19, 22, 25, 27, 29, 31};
  for (std::size_t k = 0; k < frames.fog_gradient.size(); ++k) frames.fog_gradient[k] = frames.shade_values[k] << 24;
  frames.view_width = width;
  frames.view_depth = depth;
  frames.native_sprites = std::move(sprites);
  frames.native_key_colour = 0x4A69;  // a dark grey-brown
  return frames;
}

}  // namespace testkit
