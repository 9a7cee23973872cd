/*
 * Collects sprite entries and palettes as values, but serialises each rectangle into the stream as
 * it is added. Palette offsets are settled only in section(), which joins both parts and leaves
 * the writer unchanged. Calls for entries and rectangles may therefore be interleaved.
 */
#include "testkit/sprites_writer.hpp"

#include <stdexcept>

#include "testkit/byte_writer.hpp"

namespace testkit {

SpritesWriter& SpritesWriter::rect(std::uint16_t x, std::uint16_t y, std::uint16_t width, std::uint16_t height,
                                   std::vector<std::uint8_t> pixels) {
  // Widening first keeps the product from overflowing int.
  if (pixels.size() != std::size_t{width} * height) throw std::invalid_argument("rectangle pixel count");
  // The stream stores an exclusive end corner: x 2 with width 4 gives 6.
  return raw_rect(x, y, static_cast<std::uint16_t>(x + width), static_cast<std::uint16_t>(y + height),
                  std::move(pixels));
}

SpritesWriter& SpritesWriter::raw_rect(std::uint16_t x0, std::uint16_t y0, std::uint16_t x1, std::uint16_t y1,
                                       std::vector<std::uint8_t> pixels) {
  ByteWriter w;
  w.u16(x0).u16(y0).u16(x1).u16(y1).bytes(pixels);
  stream_.insert(stream_.end(), w.bytes().begin(), w.bytes().end());
  return *this;
}

SectionBytes SpritesWriter::section() const {
  ByteWriter area;
  // Each entry takes 28 bytes below, so two entries put the first palette at 56.
  std::size_t palette_at = entries_.size() * 28;
  std::vector<std::size_t> shared_at;
  for (const auto& p : shared_palettes_) {
    shared_at.push_back(palette_at);
    palette_at += p.size();
  }
  // Offsets are handed out in the order the palettes are appended afterwards; the two loops must
  // stay in step.
  for (const Entry& e : entries_) {
    std::size_t own = palette_at;
    if (e.shared_palette) {
      own = shared_at.at(*e.shared_palette);
    } else {
      palette_at += e.palette.size();
    }
    area.u16(e.header_word).u16(0).u16(e.flags).u16(e.palette_count).u32(e.tex_offset);
    // An explicit offset wins, yet the entry's own palette still takes up space.
    area.u32(e.palette_offset.value_or(static_cast<std::uint32_t>(own))).u32(e.extra_value).zeros(8);
  }
  for (const auto& p : shared_palettes_) area.bytes(p);
  for (const Entry& e : entries_) {
    if (!e.shared_palette) area.bytes(e.palette);
  }

  ByteWriter w;
  w.u32(static_cast<std::uint32_t>(area.size())).bytes(area.bytes()).bytes(stream_);
  if (terminated_) w.u16(0xffff);
  return SectionBytes{tex_buf_size_, std::move(w).bytes()};
}

SectionBytes SpritesWriter::one_small_sprite(std::uint16_t id) {
  SpritesWriter sprites(2048 * 4);
  Entry e;
  e.header_word = id;
  e.palette_count = 4;
  e.extra_value = 4 | 4u << 16;
  e.palette.assign(1024, 0x42);
  sprites.entry(e).rect(0, 0, 4, 4, std::vector<std::uint8_t>(16, 1));
  return sprites.section();
}

}  // namespace testkit
