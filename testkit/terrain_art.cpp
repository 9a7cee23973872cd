/*
 * Paints terrain sprites pixel by pixel from fixed colour tables and a coordinate hash, so
 * repeated runs give the same bytes. add_to drives the work: it registers three shade palettes
 * with the writer, then lays 130 square sprites left to right across a 2048-wide atlas, fetching
 * each one's pixels from the painter for its group. The painters yield palette indices, not
 * colours, so their index ranges must agree with the colour tables. atlas_rows follows the same
 * layout, which lets a caller size the atlas beforehand.
 */
#include "testkit/terrain_art.hpp"

#include <algorithm>

#include "qel_game/presentation/terrain_render/corner_shapes.hpp"
#include "testkit/byte_writer.hpp"

namespace testkit {

namespace {

using Colours = std::array<std::array<std::uint8_t, 3>, 16>;

// Index 0 is unused; then three shades of each terrain kind.
constexpr Colours kGround = {{
    {20, 20, 20},
    {150, 130, 95},
    {165, 145, 105},
    {135, 118, 85},  // wet sand
    {215, 195, 140},
    {200, 180, 125},
    {225, 208, 155},  // sand
    {85, 150, 60},
    {70, 130, 50},
    {100, 165, 70},  // grass
    {135, 125, 115},
    {115, 105, 98},
    {155, 145, 135},  // rock
    {235, 238, 242},
    {215, 220, 228},
    {245, 248, 250},  // snow
}};
// Index 0 is transparent where the sprite keys it out.
constexpr Colours kInfection = {{
    {0, 0, 0},
    {120, 40, 140},
    {150, 60, 170},
    {90, 30, 110},
    {170, 90, 190},
    {60, 20, 80},
    {200, 120, 210},
}};
constexpr Colours kWater = {{
    {25, 60, 110},
    {40, 90, 150},
    {50, 110, 170},
    {30, 75, 130},
    {70, 130, 190},
    {90, 150, 200},
    {200, 220, 235},
    {235, 245, 250},
}};

constexpr std::uint16_t kColourKey = 1;
constexpr std::size_t kTiles = 120;
constexpr std::size_t kShapes = 5;

// Deterministic speckle.
std::uint32_t hash(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  std::uint32_t h = a * 0x9e3779b1u ^ b * 0x85ebca77u ^ c * 0xc2b2ae3du;
  h ^= h >> 15;
  h *= 0x2c1b3c6du;
  h ^= h >> 12;
  return h;
}

// Tile corners 0 to 3 at (0, 0), (1, 0), (1, 1), (0, 1) of a sprite.
constexpr std::array<std::array<std::uint32_t, 2>, 4> kCorners = {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}};

// The tile corners that infection (or water) covers in shape k: one corner,
// two adjacent, two opposite, three, all four.
constexpr std::array<std::array<bool, 4>, kShapes> kCovered = {{
    {false, false, false, true},
    {false, false, true, true},
    {false, true, false, true},
    {false, true, true, true},
    {true, true, true, true},
}};

// Whether pixel (x, y) of a sprite of `size` lies within the blobs around the covered corners.
bool covered(std::size_t shape, std::uint32_t x, std::uint32_t y, std::uint32_t size, std::uint32_t salt) {
  // The full shape needs this shortcut because the four blobs don't reliably meet in the middle:
  // at size 16, pixel (8, 8) has a squared distance of 450 to its nearest corner, while a reach of
  // 20 covers only 400.
  if (shape == kShapes - 1) return true;
  // Coordinates count half pixels, which puts pixel centres on odd integers and the far corners at
  // 2 * size, so integers suffice.
  const auto px = static_cast<std::int64_t>(2 * x + 1);
  const auto py = static_cast<std::int64_t>(2 * y + 1);
  // The radius is about 0.65 of the sprite's side, plus 0 to 2 half pixels of jitter to roughen
  // the outline; size 16 gives 20 to 22.
  const std::int64_t reach = 13 * std::int64_t{size} / 10 + static_cast<std::int64_t>(hash(x, y, salt) % 3);
  for (std::size_t c = 0; c < 4; ++c) {
    if (!kCovered[shape][c]) continue;
    const std::int64_t dx = px - 2 * std::int64_t{size} * kCorners[c][0];
    const std::int64_t dy = py - 2 * std::int64_t{size} * kCorners[c][1];
    if (dx * dx + dy * dy < reach * reach) return true;
  }
  return false;
}

std::vector<std::uint8_t> infection_pixels(std::size_t shape, std::uint32_t size) {
  std::vector<std::uint8_t> p(std::size_t{size} * size, 0);
  for (std::uint32_t y = 0; y < size; ++y) {
    for (std::uint32_t x = 0; x < size; ++x) {
      // Gives 1 to 6, the six colours kInfection fills after index 0.
      if (covered(shape, x, y, size, 7)) p[y * size + x] = static_cast<std::uint8_t>(1 + hash(x, y, 11) % 6);
    }
  }
  return p;
}

std::vector<std::uint8_t> shoreline_pixels(std::size_t frame, std::uint32_t size) {
  std::vector<std::uint8_t> p(std::size_t{size} * size, 0);
  for (std::uint32_t y = 0; y < size; ++y) {
    for (std::uint32_t x = 0; x < size; ++x) {
      const std::uint32_t h = hash(x, y, 23);
      if (frame == kShapes - 1) {
        // Open water with ripples and a few deep (index 0) spots.
        p[y * size + x] = static_cast<std::uint8_t>(h % 17 == 0 ? 0 : 1 + (x + 2 * y + h % 3) % 5);
      } else if (covered(frame, x, y, size, 29)) {
        // Foam where the water meets the shore.
        const bool edge = !covered(frame, x + 1, y, size, 29) || !covered(frame, x, y + 1, size, 29) ||
                          (x > 0 && !covered(frame, x - 1, y, size, 29)) ||
                          (y > 0 && !covered(frame, x, y - 1, size, 29));
        // The neighbour tests above use the same salt, 29, so they probe the very outline being
        // filled; their x > 0 and y > 0 guards stop the unsigned coordinates from wrapping.
        p[y * size + x] = static_cast<std::uint8_t>(edge ? 6 + h % 2 : 1 + h % 5);
      }
    }
  }
  return p;
}

}  // namespace

std::array<std::uint32_t, 8> TerrainArt::fog_gradient() {
  std::array<std::uint32_t, 8> words{};
  for (std::size_t k = 0; k < words.size(); ++k) {
    // FOG_ROWS stops at 31, so grey is at most 248 and fits its byte; row 10 gives the word
    // 0x0A505050.
    const std::uint32_t grey = FOG_ROWS[k] * 8u;
    words[k] = std::uint32_t{FOG_ROWS[k]} << 24 | grey << 16 | grey << 8 | grey;
  }
  return words;
}

std::vector<std::uint8_t> shade_palette(const Colours& colours) {
  ByteWriter w;
  for (std::uint32_t row = 0; row < 32; ++row) {
    for (const auto& c : colours) {
      // Scales before dropping to five bits, which keeps more steps in dark rows: 215 becomes 107
      // and then 13 in row 15, and 26 in row 31.
      const auto five = [&](std::uint8_t v) { return std::min<std::uint32_t>(31, v * (row + 1) / 32 / 8); };
      w.u16(static_cast<std::uint16_t>(five(c[0]) << 10 | five(c[1]) << 5 | five(c[2])));
    }
  }
  return std::move(w).bytes();
}

std::vector<std::uint8_t> TerrainArt::tile_pixels(std::size_t tile) const {
  const std::uint32_t size = tile_size;
  static constexpr auto kCodes = qel_game::terrain_render::canonical_codes();
  const auto kinds = qel_game::terrain_render::corner_kinds(kCodes[tile]);
  std::vector<std::uint8_t> p(std::size_t{size} * size, 0);
  for (std::uint32_t y = 0; y < size; ++y) {
    for (std::uint32_t x = 0; x < size; ++x) {
      // Each corner's kind weighs by nearness; a speckle frays the borders.
      std::array<std::uint32_t, 5> weight{};
      // Weights are bilinear in half pixels, and corners of one kind add up. At size 16, pixel (0,
      // 0) gives corner 0 at least 961, while the other three reach at most 63 + 3 * 255 = 828
      // together, so the speckle cannot take over that pixel.
      for (std::size_t c = 0; c < 4; ++c) {
        const std::uint32_t wx = kCorners[c][0] != 0 ? 2 * x + 1 : 2 * size - 2 * x - 1;
        const std::uint32_t wy = kCorners[c][1] != 0 ? 2 * y + 1 : 2 * size - 2 * y - 1;
        // Tile corner c shows the canonical code's digit 3 - c.
        weight[kinds[3 - c]] += wx * wy + hash(x, y, static_cast<std::uint32_t>(c)) % (size * size);
      }
      const auto kind = static_cast<std::size_t>(std::max_element(weight.begin(), weight.end()) - weight.begin());
      // Each kind has three tones from index 1 on: kind 2 gives 7 to 9, which kind_of_index turns
      // back into 2.
      p[y * size + x] = static_cast<std::uint8_t>(1 + 3 * kind + hash(x, y, 5) % 3);
    }
  }
  return p;
}

std::size_t TerrainArt::atlas_rows() const {
  const std::size_t per_row = 2048 / tile_size;
  // Rounds up to whole rows of sprites: at size 16, 128 fit across, so 130 need 2 rows, or 32
  // atlas rows. tile_size must be 1 to 2048, or a division by zero follows.
  return (kTiles + 2 * kShapes + per_row - 1) / per_row * tile_size;
}

std::size_t TerrainArt::add_to(SpritesWriter& writer, std::size_t first_row) const {
  const std::size_t ground = writer.shared_palette(shade_palette(kGround));
  const std::size_t infection = writer.shared_palette(shade_palette(kInfection));
  const std::size_t water = writer.shared_palette(shade_palette(kWater));
  const std::size_t per_row = 2048 / tile_size;
  for (std::size_t i = 0; i < kTiles + 2 * kShapes; ++i) {
    const auto x = static_cast<std::uint16_t>(i % per_row * tile_size);
    const auto y = static_cast<std::uint16_t>(first_row + i / per_row * tile_size);
    SpritesWriter::Entry e;
    e.header_word = static_cast<std::uint16_t>(sprite_base + i);
    e.palette_count = 16;
    // At size 16 with first_row 0, sprite 129 sits at (16, 16), so its offset is 16 * 2048 + 16 =
    // 32784.
    e.tex_offset = std::uint32_t{y} * 2048 + x;
    e.extra_value = std::uint32_t{tile_size} | std::uint32_t{tile_size} << 16;
    std::vector<std::uint8_t> pixels;
    if (i < kTiles) {
      e.shared_palette = ground;
      pixels = tile_pixels(i);
    } else if (i < kTiles + kShapes) {
      e.shared_palette = infection;
      e.flags = kColourKey;
      pixels = infection_pixels(i - kTiles, tile_size);
    } else {
      e.shared_palette = water;
      e.flags = kColourKey;
      pixels = shoreline_pixels(i - kTiles - kShapes, tile_size);
    }
    writer.entry(std::move(e));
    writer.rect(x, y, tile_size, tile_size, std::move(pixels));
  }
  return atlas_rows();
}

}  // namespace testkit
