#pragma once

// Terrain frames for tests and benchmarks of the software renderer's ground
// and water: the 625-entry corner-shape table of the transition tiles, and 130
// synthetic native sprites in its order (120 transition tiles painted with the
// colours of their corners' terrain types, 5 infection shapes, 5 water frames).
// Header only: it is used by programs that link qel_render.

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "qel_render/native.hpp"
#include "qel_render/renderer.hpp"
#include "qel_render/terrain_tiles.hpp"

namespace testkit {

// The new digits (d0, d1, d2, d3) of each of the eight symmetries of a square,
// as source digits, and the corner order that goes with it.
struct CornerSymmetry {
  std::array<std::uint8_t, 4> from;
  std::array<std::uint8_t, 4> order;
};
inline constexpr std::array<CornerSymmetry, 8> CORNER_SYMMETRIES = {{
    {{0, 1, 2, 3}, {3, 2, 1, 0}},
    {{2, 1, 0, 3}, {1, 2, 3, 0}},
    {{1, 2, 3, 0}, {0, 3, 2, 1}},
    {{3, 2, 1, 0}, {0, 1, 2, 3}},
    {{2, 3, 0, 1}, {1, 0, 3, 2}},
    {{0, 3, 2, 1}, {3, 0, 1, 2}},
    {{3, 0, 1, 2}, {2, 1, 0, 3}},
    {{1, 0, 3, 2}, {2, 3, 0, 1}},
}};

inline std::array<std::uint8_t, 4> corner_digits(unsigned code) {
  return {static_cast<std::uint8_t>(code % 5), static_cast<std::uint8_t>(code / 5 % 5),
          static_cast<std::uint8_t>(code / 25 % 5), static_cast<std::uint8_t>(code / 125)};
}

inline unsigned turned_code(unsigned code, const CornerSymmetry& t) {
  const auto d = corner_digits(code);
  return d[t.from[0]] + 5u * d[t.from[1]] + 25u * d[t.from[2]] + 125u * d[t.from[3]];
}

// The canonical codes in increasing order: one per transition tile.
inline std::vector<unsigned> canonical_corner_codes() {
  std::vector<unsigned> out;
  for (unsigned code = 0; code < 625; ++code) {
    bool smallest = true;
    for (const CornerSymmetry& t : CORNER_SYMMETRIES) smallest = smallest && turned_code(code, t) >= code;
    if (smallest) out.push_back(code);
  }
  return out;
}

// Per corner-type code: the corner order of the first symmetry that turns it
// into its canonical code, and that code's tile.
inline std::vector<std::array<std::uint8_t, 5>> corner_shapes() {
  const std::vector<unsigned> canonical = canonical_corner_codes();
  std::vector<std::array<std::uint8_t, 5>> out;
  for (unsigned code = 0; code < 625; ++code) {
    const CornerSymmetry* best = &CORNER_SYMMETRIES[0];
    unsigned smallest = turned_code(code, *best);
    for (const CornerSymmetry& t : CORNER_SYMMETRIES) {
      if (turned_code(code, t) < smallest) {
        smallest = turned_code(code, t);
        best = &t;
      }
    }
    const auto tile =
        static_cast<std::uint8_t>(std::lower_bound(canonical.begin(), canonical.end(), smallest) - canonical.begin());
    out.push_back({best->order[0], best->order[1], best->order[2], best->order[3], tile});
  }
  return out;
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

// Terrain types 0 to 4 (mud, sand, grass, rock, snow) in three tones each, at indexes 1 + 3t to 3 + 3t.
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
  for (unsigned code : canonical_corner_codes()) {
    // A canonical tile's corners P0..P3 lie at its corners 3, 2, 1 and 0.
    const auto digits = corner_digits(code);
    sprites.push_back(indexed_sprite(ground, 0, [&](unsigned x, unsigned y) {
      const unsigned type = digits[3 - nearest_corner(x, y)];
      return static_cast<std::uint8_t>(1 + 3 * type + (x / 4 + y / 4 + x * y) % 3);
    }));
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
