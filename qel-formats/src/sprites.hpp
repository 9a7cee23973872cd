#pragma once

// Section 3: the sprite table and the pixel rectangles that assemble the
// sprite atlas, an image 2048 bytes wide.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "qel_core/error.hpp"
#include "qel_formats/palette.hpp"

namespace qel_formats::sprites {

inline constexpr std::uint32_t ATLAS_WIDTH = 2048;
inline constexpr std::size_t ENTRY_SIZE = 28;
inline constexpr std::uint16_t STREAM_END = 0xffff;
// The largest atlas the reader builds. The atlas is allocated from a size that
// the file states, so it needs a bound of its own; 2048 × 8192 bytes is far
// beyond what a sprite section needs.
inline constexpr std::uint32_t MAX_TEX_BUF_SIZE = ATLAS_WIDTH * 8192;

// Flag bit 1 of a sprite entry: two bytes a pixel of 15-bit colour instead of palette indices.
inline constexpr std::uint16_t FLAG_RGB555 = 0x2;

struct SpriteEntry {
  std::size_t index = 0;
  std::uint32_t tex_offset = 0;
  std::uint32_t palette_offset = 0;  // within the entry area
  std::uint32_t extra_value = 0;
  std::uint16_t header_word = 0;
  std::uint16_t flags = 0;  // bit 1: a 15-bit RGB sprite
  std::uint16_t palette_count = 0;

  friend bool operator==(const SpriteEntry&, const SpriteEntry&) = default;
};

// One rectangle of the pixel stream; `width` counts bytes.
struct PixelRect {
  std::size_t offset = 0;  // payload offset of its first pixel byte
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;

  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// One sprite as 8-bit palette indices, row after row.
struct DecodedIndexedSprite {
  std::vector<std::uint8_t> indices;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
};

// One sprite as RGBA pixels, row after row, with its entry's fields.
struct DecodedSprite {
  std::vector<std::uint8_t> rgba;  // 4 bytes a pixel
  std::size_t index = 0;
  std::uint32_t tex_offset = 0;
  std::uint32_t palette_offset = 0;
  std::uint32_t extra_value = 0;
  std::uint16_t header_word = 0;
  std::uint16_t flags = 0;
  std::uint16_t palette_count = 0;
  std::uint16_t width = 0;  // pixels
  std::uint16_t height = 0;
};

using Palette = std::array<palette::Rgba, 256>;

struct SpriteAtlas {
  std::vector<std::uint8_t> atlas;  // tex_buf_size bytes, 2048 per row
  std::vector<SpriteEntry> entries;
  std::vector<PixelRect> rects;
  std::vector<std::uint8_t> entry_data;  // the whole entry area, where palettes are addressed
  std::uint32_t atlas_width = ATLAS_WIDTH;
  std::uint32_t atlas_height = 0;

  // The first rectangle that starts at the entry's tex_offset, or none.
  const PixelRect* rect_for(const SpriteEntry& entry) const;

  // Pixel width and height of a rectangle for a sprite with `flags`. An RGB555
  // rectangle must lie inside the atlas row and buffer and hold whole pixels.
  static qel_core::QelResult<std::pair<std::uint16_t, std::uint16_t>> rect_dimensions(std::size_t atlas_length,
                                                                                      std::uint16_t flags,
                                                                                      const PixelRect& rect);

  // The 256 colours an indexed sprite is drawn with: its direct palette, or for
  // at most 16 colours row `row` (0-31) of its shade palette.
  static qel_core::QelResult<Palette> palette_row(std::span<const std::uint8_t> entry_data, const SpriteEntry& entry,
                                                  std::uint32_t row);

  static qel_core::QelResult<DecodedIndexedSprite> decode_indices(const SpriteAtlas& atlas, const SpriteEntry& entry);

  // With `zero_is_transparent`, index 0 (or a 15-bit colour of 0) is transparent black.
  static qel_core::QelResult<DecodedSprite> decode_sprite_impl(const SpriteAtlas& atlas, const SpriteEntry& entry,
                                                               std::uint32_t row, bool zero_is_transparent);
};

// Scans the rectangle stream from `start`; never fails, returns what it kept.
std::vector<PixelRect> parse_pixel_rects(std::span<const std::uint8_t> payload, std::size_t start);

// Decodes section 3 with its header value `tex_buf_size`.
qel_core::QelResult<SpriteAtlas> parse_sprites(std::uint32_t tex_buf_size, std::span<const std::uint8_t> payload);

}  // namespace qel_formats::sprites
