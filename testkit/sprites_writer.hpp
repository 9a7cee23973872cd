#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "testkit/ovl_writer.hpp"

namespace testkit {

// Section 3: the sprite entry area (28-byte entries, then palette data), then
// the pixel-rectangle stream ended by 0xFFFF. The header value is the atlas size.
class SpritesWriter {
 public:
  struct Entry {
    std::uint16_t header_word = 0;
    std::uint16_t flags = 0;
    std::uint16_t palette_count = 0;
    std::uint32_t tex_offset = 0;
    // Offset of the palette within the entry area; by default the writer points
    // it at `palette`, placed behind the entry table.
    std::optional<std::uint32_t> palette_offset;
    std::uint32_t extra_value = 0;
    std::vector<std::uint8_t> palette;
    // A palette added with `shared_palette`, in place of `palette`.
    std::optional<std::size_t> shared_palette;
  };

  explicit SpritesWriter(std::uint32_t tex_buf_size) : tex_buf_size_(tex_buf_size) {}

  SpritesWriter& entry(Entry e) {
    entries_.push_back(std::move(e));
    return *this;
  }
  // A palette that several entries point to; returns its number for
  // `Entry::shared_palette`. Shared palettes lie directly behind the entry
  // table, before the entries' own palettes.
  std::size_t shared_palette(std::vector<std::uint8_t> bytes) {
    shared_palettes_.push_back(std::move(bytes));
    return shared_palettes_.size() - 1;
  }
  // A rectangle at (x, y) of `width` bytes per row; pixels are row after row.
  SpritesWriter& rect(std::uint16_t x, std::uint16_t y, std::uint16_t width, std::uint16_t height,
                      std::vector<std::uint8_t> pixels);
  // A record head written as given, with `pixels` behind it.
  SpritesWriter& raw_rect(std::uint16_t x0, std::uint16_t y0, std::uint16_t x1, std::uint16_t y1,
                          std::vector<std::uint8_t> pixels = {});
  // Leaves out the 0xFFFF that ends the stream.
  SpritesWriter& unterminated() {
    terminated_ = false;
    return *this;
  }

  SectionBytes section() const;

  // A section of one sprite, numbered `id`: 4 × 4 pixels of colour 1 in a grey palette.
  static SectionBytes one_small_sprite(std::uint16_t id);

 private:
  std::uint32_t tex_buf_size_;
  std::vector<Entry> entries_;
  std::vector<std::vector<std::uint8_t>> shared_palettes_;
  std::vector<std::uint8_t> stream_;
  bool terminated_ = true;
};

}  // namespace testkit
