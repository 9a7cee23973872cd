#include "qel_formats/sprites.hpp"

#include <gtest/gtest.h>

#include "testkit/byte_writer.hpp"
#include "testkit/sprites_writer.hpp"

namespace qel_formats::sprites {
namespace {

using testkit::SpritesWriter;

SpritesWriter::Entry sprite(std::optional<std::uint32_t> palette_offset = {}) {
  SpritesWriter::Entry e;
  e.palette_offset = palette_offset;
  return e;
}

SpriteAtlas parse(const testkit::SectionBytes& s) {
  auto atlas = parse_sprites(s.header, s.payload);
  EXPECT_TRUE(atlas) << atlas.error().to_string();
  return atlas ? std::move(*atlas) : SpriteAtlas{};
}

TEST(Sprites, EntriesAndAtlas) {
  SpritesWriter::Entry rgb = sprite();
  rgb.header_word = 3;
  rgb.flags = 2;
  rgb.tex_offset = 2050;
  rgb.extra_value = 9;
  SpritesWriter::Entry paletted = sprite();
  paletted.palette_count = 2;
  paletted.palette = {1, 2, 3, 4};
  auto section = SpritesWriter(2048 * 4).entry(rgb).entry(paletted).rect(2, 1, 3, 2, {1, 2, 3, 4, 5, 6}).section();
  SpriteAtlas a = parse(section);
  ASSERT_EQ(a.entries.size(), 2u);
  EXPECT_EQ(a.entries[0], (SpriteEntry{0, 2050, 56, 9, 3, 2, 0}));
  EXPECT_EQ(a.entries[1].index, 1u);
  EXPECT_EQ(a.entries[1].palette_count, 2);
  EXPECT_EQ(a.entries[1].palette_offset, 56u);
  EXPECT_EQ(a.entry_data.size(), 60u);
  EXPECT_EQ(a.entry_data[56], 1);
  EXPECT_EQ(a.atlas_width, 2048u);
  EXPECT_EQ(a.atlas_height, 4u);
  ASSERT_EQ(a.rects.size(), 1u);
  EXPECT_EQ(a.rects[0], (PixelRect{4 + 60 + 8, 2, 1, 3, 2}));
  ASSERT_EQ(a.atlas.size(), 2048u * 4);
  EXPECT_EQ(a.atlas[2048 + 2], 1);
  EXPECT_EQ(a.atlas[2048 + 4], 3);
  EXPECT_EQ(a.atlas[2 * 2048 + 2], 4);
  EXPECT_EQ(a.atlas[2 * 2048 + 5], 0);
}

TEST(Sprites, EntryTableEndsAtTheFirstPalette) {
  // 84 bytes of entry area; entry 0's palette at 56 ends the table after two entries.
  SpritesWriter w(2048);
  w.entry(sprite(56)).entry(sprite(0)).entry(sprite(0));
  EXPECT_EQ(parse(w.section()).entries.size(), 2u);
  // Offsets that are not multiples of 28, point back into the table or past the area do not count.
  SpritesWriter v(2048);
  v.entry(sprite(57)).entry(sprite(28)).entry(sprite(112));
  EXPECT_EQ(parse(v.section()).entries.size(), 3u);
}

TEST(Sprites, RowsOutsideTheAtlasAreSkipped) {
  // A 5000-byte atlas is two rows high; the rectangle's third row would end past byte 5000.
  std::vector<std::uint8_t> pixels(4 * 3, 7);
  SpriteAtlas a = parse(SpritesWriter(5000).entry(sprite()).rect(900, 1, 4, 3, pixels).section());
  EXPECT_EQ(a.atlas.size(), 5000u);
  EXPECT_EQ(a.atlas_height, 2u);
  EXPECT_EQ(a.atlas[2048 + 900], 7);
  EXPECT_EQ(a.atlas[4096 + 903], 7);
  ASSERT_EQ(a.rects.size(), 1u);
  // Row 3 starts at 3 × 2048 + 900 = 7044: nothing was written there and nothing crashed.
}

TEST(Sprites, PixelRectangleStream) {
  struct Case {
    const char* what;
    SpritesWriter writer;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> kept;  // (x, width)
  };
  const std::vector<std::uint8_t> one(1, 5);
  const Case cases[] = {
      {"only the end mark", SpritesWriter(2048).entry(sprite()), {}},
      {"x1 = x0 skips the head only",
       SpritesWriter(2048).entry(sprite()).raw_rect(4, 0, 4, 1).rect(8, 0, 1, 1, one),
       {{8, 1}}},
      {"2048 wide is kept",
       SpritesWriter(2048).entry(sprite()).rect(0, 0, 2048, 1, std::vector<std::uint8_t>(2048)),
       {{0, 2048}}},
      {"2049 wide is skipped",
       SpritesWriter(2048).entry(sprite()).raw_rect(0, 0, 2049, 1).rect(1, 0, 1, 1, one),
       {{1, 1}}},
      {"2049 high is skipped",
       SpritesWriter(2048).entry(sprite()).raw_rect(0, 0, 1, 2049).rect(2, 0, 1, 1, one),
       {{2, 1}}},
      {"no end mark", SpritesWriter(2048).entry(sprite()).rect(3, 0, 1, 1, one).unterminated(), {{3, 1}}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::uint16_t, std::uint16_t>> kept;
    for (const auto& r : parse(c.writer.section()).rects) kept.emplace_back(r.x, r.width);
    EXPECT_EQ(kept, c.kept) << c.what;
  }

  // A record whose pixels run past the payload ends the stream, even when a
  // valid head would follow within the bytes that are there.
  auto bytes = testkit::ByteWriter().u16(0).u16(0).u16(8).u16(8).zeros(8).u16(0).u16(0).u16(1).u16(1).u8(1).bytes();
  EXPECT_TRUE(parse_pixel_rects(bytes, 0).empty());
  EXPECT_TRUE(parse_pixel_rects(bytes, bytes.size() - 1).empty());
  EXPECT_EQ(parse_pixel_rects(bytes, 16).size(), 1u);
}

TEST(Sprites, SectionErrors) {
  struct Case {
    std::uint32_t tex_buf_size;
    std::vector<std::uint8_t> payload;
    const char* text;
  };
  using testkit::ByteWriter;
  const auto good = SpritesWriter(2048).entry(sprite()).section().payload;
  const Case cases[] = {
      {0, good, "Section 3 error: tex_buf_size is 0"},
      {MAX_TEX_BUF_SIZE + 1, good, "Section 3 error: tex_buf_size 16777217 exceeds the limit of 16777216 bytes"},
      {2048, {1, 0, 0}, "Section 3 error: section data too short"},
      {2048, ByteWriter().u32(0).zeros(28).bytes(), "Section 3 error: entry_data_size is 0"},
      {2048, ByteWriter().u32(29).zeros(28).bytes(), "Section 3 error: entry_data exceeds section bounds"},
      {2048, ByteWriter().u32(27).zeros(27).bytes(), "Section 3 error: entry data too small for even one entry"},
  };
  for (const auto& c : cases) {
    auto atlas = parse_sprites(c.tex_buf_size, c.payload);
    ASSERT_FALSE(atlas) << c.text;
    EXPECT_EQ(atlas.error().to_string(), c.text);
  }
  EXPECT_TRUE(parse_sprites(MAX_TEX_BUF_SIZE, good));
}

}  // namespace
}  // namespace qel_formats::sprites
