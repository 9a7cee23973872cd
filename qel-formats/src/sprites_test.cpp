/*
 * Checks the sprite section from raw bytes to RGBA pixels against values worked out by hand. The
 * first tests send payloads built with SpritesWriter through parse_sprites and look at the entry
 * table, the rectangle stream and the atlas of 2048-byte rows into which the pixels are copied.
 * The later tests decode sprites from such an atlas: an entry's tex_offset finds its rectangle,
 * its flags choose between palette indices and 16-bit colours, and palette_row supplies the
 * colours for indices. Some of them set up entries or rectangles directly instead of parsing them.
 */
#include "qel_formats/sprites.hpp"

#include <gtest/gtest.h>

#include "testkit/byte_writer.hpp"
#include "testkit/sprites_writer.hpp"

namespace qel_formats::sprites::sprites_test {
namespace {

using testkit::SpritesWriter;

SpritesWriter::Entry sprite(std::optional<std::uint32_t> palette_offset = {}) {
  SpritesWriter::Entry e;
  e.palette_offset = palette_offset;
  return e;
}

// A failed parse is reported but does not stop the test; the caller then gets an empty atlas. The
// error text is evaluated only when the check fails, so error() is not called on a good result.
SpriteAtlas parse(const testkit::SectionBytes& s) {
  auto atlas = parse_sprites(s.header, s.payload);
  EXPECT_TRUE(atlas) << atlas.error().to_string();
  return atlas ? std::move(*atlas) : SpriteAtlas{};
}

// Two 28-byte entries fill bytes 0 to 55 of the entry area and the second entry's 4 palette bytes
// follow at 56, which makes the area 60 bytes long.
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
  // The fields in order are index, tex_offset, palette_offset, extra_value, header_word, flags and
  // palette_count. An entry written without a palette still carries offset 56, the end of the
  // table, with a count of 0.
  EXPECT_EQ(a.entries[0], (SpriteEntry{0, 2050, 56, 9, 3, 2, 0}));
  EXPECT_EQ(a.entries[1].index, 1u);
  EXPECT_EQ(a.entries[1].palette_count, 2);
  EXPECT_EQ(a.entries[1].palette_offset, 56u);
  EXPECT_EQ(a.entry_data.size(), 60u);
  EXPECT_EQ(a.entry_data[56], 1);
  EXPECT_EQ(a.atlas_width, 2048u);
  EXPECT_EQ(a.atlas_height, 4u);
  ASSERT_EQ(a.rects.size(), 1u);
  // The data offset counts from the start of the payload: 4 bytes of size word, 60 of entry area
  // and 8 of rectangle head.
  EXPECT_EQ(a.rects[0], (PixelRect{4 + 60 + 8, 2, 1, 3, 2}));
  ASSERT_EQ(a.atlas.size(), 2048u * 4);
  // Row 1, column 2 is byte 2050. The source rows are 3 bytes wide, so pixel value 4 opens the
  // next atlas row at 4098; column 5 is just right of the rectangle and stays 0.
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
  // With the 84-byte area, 57 is not a multiple of 28, 28 lies inside the table and 112 is past
  // the end, so the count falls back to 84 / 28 = 3.
  v.entry(sprite(57)).entry(sprite(28)).entry(sprite(112));
  EXPECT_EQ(parse(v.section()).entries.size(), 3u);
}

TEST(Sprites, RowsOutsideTheAtlasAreSkipped) {
  // A 5000-byte atlas is two rows high; the rectangle's third row would end past byte 5000.
  std::vector<std::uint8_t> pixels(4 * 3, 7);
  SpriteAtlas a = parse(SpritesWriter(5000).entry(sprite()).rect(900, 1, 4, 3, pixels).section());
  EXPECT_EQ(a.atlas.size(), 5000u);
  // 5000 / 2048 rounds down to 2, so the height leaves out the partial third row. Its 904 bytes
  // still take pixels: the rectangle's second row fills 4996 to 4999, the last four bytes.
  EXPECT_EQ(a.atlas_height, 2u);
  EXPECT_EQ(a.atlas[2048 + 900], 7);
  EXPECT_EQ(a.atlas[4096 + 903], 7);
  // The rectangle stays in the list with its full height although one of its rows was not copied.
  ASSERT_EQ(a.rects.size(), 1u);
  // Row 3 starts at 3 × 2048 + 900 = 7044: nothing was written there and nothing crashed.
}

TEST(Sprites, RowsUpToTheAtlasEndAreKept) {
  // A 3-byte-wide, 3-row rectangle at row 0, column 1000 of atlases that end
  // around its last row (at 2 × 2048 + 1003): the rows that end inside are
  // copied, the first row that would pass the end and every row after it not.
  struct Case {
    std::uint32_t atlas_size;
    std::size_t rows_copied;
  };
  // With 2 × 2048 + 1002 = 5098 bytes, the last row would need bytes 5096 to 5098, one more than
  // there are, so that row is dropped whole.
  for (const Case c : {Case{2 * 2048 + 1003, 3}, Case{2 * 2048 + 1002, 2}, Case{2048 + 1003, 2}, Case{1003, 1},
                       Case{1002, 0}}) {
    const std::vector<std::uint8_t> pixels(9, 5);
    SpriteAtlas a = parse(SpritesWriter(c.atlas_size).entry(sprite()).rect(1000, 0, 3, 3, pixels).section());
    ASSERT_EQ(a.atlas.size(), c.atlas_size);
    std::size_t set = 0;
    for (const std::uint8_t b : a.atlas) set += b == 5;
    // Clipping a row instead of dropping it would show here: the 5098-byte atlas would then hold 8
    // fives, not 6.
    EXPECT_EQ(set, 3 * c.rows_copied) << c.atlas_size;
  }
}

TEST(Sprites, RectanglesOfEveryWidthLandWhole) {
  // Rows are copied in 16-byte pieces with an overlapping tail; every byte of
  // each row must land once, in place, and nothing beside the rectangles.
  struct Rect {
    std::uint16_t x, y, width, height;
  };
  // Widths 1 and 15 are shorter than a piece, 16 is exactly one, 17 and 33 leave a tail of one
  // byte and 2048 spans a full row. The areas do not overlap, so each expected byte is written by
  // at most one rectangle.
  const Rect rects[] = {{0, 0, 1, 3}, {5, 0, 15, 2}, {30, 1, 16, 4}, {60, 0, 17, 3}, {100, 2, 33, 2}, {0, 6, 2048, 2}};
  SpritesWriter w(2048 * 8);
  w.entry(sprite());
  std::vector<std::uint8_t> expected(2048 * 8, 0);
  std::uint8_t next = 1;
  for (const Rect& r : rects) {
    std::vector<std::uint8_t> pixels(std::size_t{r.width} * r.height);
    // The values cycle through 1 to 96, so a copied byte differs from the 0 background and from
    // its neighbours, and a shifted piece is noticed.
    for (auto& p : pixels) p = next = static_cast<std::uint8_t>(next % 0x60 + 1);  // no 'a' (0x61)
    for (std::size_t row = 0; row < r.height; ++row)
      for (std::size_t i = 0; i < r.width; ++i) expected[(r.y + row) * 2048 + r.x + i] = pixels[row * r.width + i];
    // The pixels are moved into the writer, so `expected` has to be filled from them first.
    w.rect(r.x, r.y, r.width, r.height, std::move(pixels));
  }
  const SpriteAtlas a = parse(w.section());
  ASSERT_EQ(a.rects.size(), std::size(rects));
  EXPECT_EQ(a.atlas, expected);
}

// A head holds x0, y0, x1 and y1 as 16-bit values, with the width being x1 − x0; the pixels of an
// accepted rectangle follow it directly.
TEST(Sprites, PixelRectangleStream) {
  struct Case {
    const char* what;
    SpritesWriter writer;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> kept;  // (x, width)
  };
  const std::vector<std::uint8_t> one(1, 5);
  // A good rectangle follows each skipped head, so a reader that stopped there or lost its place
  // would return a different list.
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
  // A payload that parses, so that the first two cases can fail on the buffer size alone.
  const auto good = SpritesWriter(2048).entry(sprite()).section().payload;
  // The payload opens with a 32-bit entry_data_size. A size of 29 claims one byte more than the 28
  // present; 27 matches its payload but is one byte short of an entry.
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
  // The limit itself is accepted; rejection starts one byte above it.
  EXPECT_TRUE(parse_sprites(MAX_TEX_BUF_SIZE, good));
}

using palette::Rgba;

std::vector<std::uint8_t> u16s(std::initializer_list<std::uint16_t> values) {
  testkit::ByteWriter w;
  for (std::uint16_t v : values) w.u16(v);
  return std::move(w).bytes();
}

// The RGBA pixel at (x, y) of a decoded sprite.
Rgba pixel(const DecodedSprite& s, std::size_t x, std::size_t y) {
  // Rows are packed without padding: in a sprite 3 pixels wide, (1, 1) starts at (3 + 1) × 4 = 16.
  // Nothing checks the range, so x and y must lie inside the sprite.
  const std::size_t at = (y * s.width + x) * 4;
  return Rgba{s.rgba[at], s.rgba[at + 1], s.rgba[at + 2], s.rgba[at + 3]};
}

// Alpha 0 sets this apart from opaque black, which is {0, 0, 0, 255}.
constexpr Rgba kClear{0, 0, 0, 0};

TEST(SpriteDecoding, IndexedSpriteWithDirectPalette) {
  SpritesWriter::Entry e = sprite();
  e.header_word = 4;
  // More than 16 colours makes the palette a direct list of colours instead of a table of
  // 16-colour shade rows.
  e.palette_count = 17;
  // Row 1, column 10 is the top left corner of the rectangle written below, which is how the entry
  // finds its pixels.
  e.tex_offset = 2048 + 10;
  e.extra_value = 77;
  std::vector<std::uint16_t> colours(17, 0);
  // A channel has five bits and is scaled by 8 when decoded, so a full 31 becomes 248, not 255.
  colours[1] = 0x7c00;   // red
  colours[2] = 0x83e0;   // green; bit 15 ignored
  colours[16] = 0x001f;  // blue
  testkit::ByteWriter pal;
  for (auto c : colours) pal.u16(c);
  e.palette = std::move(pal).bytes();
  const SpriteAtlas a = parse(SpritesWriter(2048 * 3).entry(e).rect(10, 1, 3, 2, {0, 1, 2, 16, 255, 1}).section());

  auto indices = SpriteAtlas::decode_indices(a, a.entries[0]);
  ASSERT_TRUE(indices) << indices.error().to_string();
  // The raw indices come back unchanged, even 255, for which the palette has no colour.
  EXPECT_EQ(indices->indices, (std::vector<std::uint8_t>{0, 1, 2, 16, 255, 1}));
  EXPECT_EQ(indices->width, 3);
  EXPECT_EQ(indices->height, 2);

  for (bool transparent : {false, true}) {
    // Shade row 31 is passed to show that a direct palette does not depend on it.
    auto s = SpriteAtlas::decode_sprite_impl(a, a.entries[0], 31, transparent);
    ASSERT_TRUE(s) << s.error().to_string();
    EXPECT_EQ(s->width, 3);
    EXPECT_EQ(s->height, 2);
    EXPECT_EQ(s->rgba.size(), 3u * 2 * 4);
    // Index 0 has colour 0 here, so the flag switches it between opaque black and clear. Index 255
    // is clear either way.
    EXPECT_EQ(pixel(*s, 0, 0), transparent ? kClear : (Rgba{0, 0, 0, 255}));
    EXPECT_EQ(pixel(*s, 1, 0), (Rgba{248, 0, 0, 255}));
    EXPECT_EQ(pixel(*s, 2, 0), (Rgba{0, 248, 0, 255}));
    EXPECT_EQ(pixel(*s, 0, 1), (Rgba{0, 0, 248, 255}));
    EXPECT_EQ(pixel(*s, 1, 1), kClear);  // beyond the 17 colours
    EXPECT_EQ(s->index, 0u);
    EXPECT_EQ(s->tex_offset, 2058u);
    EXPECT_EQ(s->palette_offset, 28u);
    EXPECT_EQ(s->extra_value, 77u);
    EXPECT_EQ(s->header_word, 4);
    EXPECT_EQ(s->palette_count, 17);
  }
}

TEST(SpriteDecoding, PaletteRows) {
  // A shade palette whose row i, colour j holds the 15-bit value i * 32 + j.
  testkit::ByteWriter shades;
  for (std::uint16_t i = 0; i < 32; ++i)
    for (std::uint16_t j = 0; j < 16; ++j) shades.u16(static_cast<std::uint16_t>(i << 5 | j));
  // 4 filler bytes and 32 × 16 × 2 = 1024 palette bytes give 1028 bytes in total.
  const std::vector<std::uint8_t> data = [&] {
    std::vector<std::uint8_t> d(4, 0);  // the palette starts at 4
    d.insert(d.end(), shades.bytes().begin(), shades.bytes().end());
    return d;
  }();
  // The table from offset 4 ends exactly at byte 1028, so it just fits.
  SpriteEntry shaded{0, 0, 4, 0, 0, 0, 16};
  // Offset 0 selects the grey ramp, although 1024 bytes from there would fit in the data.
  SpriteEntry ramp{0, 0, 0, 0, 0, 0, 16};
  SpriteEntry short_data{0, 0, 5, 0, 0, 0, 3};  // 1024 bytes from 5 run one past the end
  SpriteEntry direct{0, 0, 4, 0, 0, 0, 300};

  for (std::uint32_t row : {0u, 7u, 31u, 40u}) {
    // Rows past the last are clamped, so row 40 must give the colours of row 31.
    const std::uint32_t r = std::min(row, 31u);
    auto p = SpriteAtlas::palette_row(data, shaded, row);
    ASSERT_TRUE(p);
    EXPECT_EQ((*p)[5], palette::rgba_from_rgb555(static_cast<std::uint16_t>(r << 5 | 5))) << row;
    EXPECT_EQ((*p)[16], kClear);

    // The ramp has 16 greys in steps of 255 / 15 = 17. A shade table that does not fit is replaced
    // by it as a whole, while a direct palette keeps the part that is there.
    for (const SpriteEntry& grey : {ramp, short_data}) {
      auto g = SpriteAtlas::palette_row(data, grey, row);
      ASSERT_TRUE(g);
      EXPECT_EQ((*g)[0], (Rgba{0, 0, 0, 255}));
      EXPECT_EQ((*g)[1], (Rgba{17, 17, 17, 255}));
      EXPECT_EQ((*g)[15], (Rgba{255, 255, 255, 255}));
      EXPECT_EQ((*g)[16], kClear);
      EXPECT_EQ((*g)[255], kClear);
    }

    // 300 colours: the first 256 come from the data as far as it goes, whatever the row.
    auto d = SpriteAtlas::palette_row(data, direct, row);
    ASSERT_TRUE(d);
    EXPECT_EQ((*d)[0], palette::rgba_from_rgb555(0));
    // Colour 33 = 2 × 16 + 1 is row 2, colour 1 of the table when it is read as one flat list.
    EXPECT_EQ((*d)[33], palette::rgba_from_rgb555(2 << 5 | 1));
    EXPECT_EQ((*d)[255], palette::rgba_from_rgb555(15 << 5 | 15));
  }
  // A direct palette that runs past the entry area keeps the colours that are there.
  SpriteEntry cut{0, 0, static_cast<std::uint32_t>(data.size() - 2), 0, 0, 0, 20};
  auto c = SpriteAtlas::palette_row(data, cut, 0);
  ASSERT_TRUE(c);
  EXPECT_EQ((*c)[0], palette::rgba_from_rgb555(31 << 5 | 15));
  EXPECT_EQ((*c)[1], kClear);
}

TEST(SpriteDecoding, Rgb555Sprite) {
  SpritesWriter::Entry e = sprite();
  e.flags = FLAG_RGB555;
  e.tex_offset = 2044;
  // 0x8000 is colour 0 with bit 15 set. That bit is ignored, so the pixel still counts as
  // transparent when the flag is on.
  const auto pixels = u16s({0x8000, 0x7fff});  // a rectangle of 4 bytes ending exactly at its row's end
  const SpriteAtlas a = parse(SpritesWriter(2048 * 2).entry(e).rect(2044, 0, 4, 1, pixels).section());
  ASSERT_EQ(a.rects.size(), 1u);
  const SpriteEntry& entry = a.entries[0];

  auto opaque = SpriteAtlas::decode_sprite_impl(a, entry, 0, false);
  ASSERT_TRUE(opaque) << opaque.error().to_string();
  // The rectangle's width is in bytes and a pixel takes two, so 4 becomes 2.
  EXPECT_EQ(opaque->width, 2);
  EXPECT_EQ(opaque->height, 1);
  EXPECT_EQ(pixel(*opaque, 0, 0), (Rgba{0, 0, 0, 255}));
  EXPECT_EQ(pixel(*opaque, 1, 0), (Rgba{248, 248, 248, 255}));
  auto keyed = SpriteAtlas::decode_sprite_impl(a, entry, 0, true);
  ASSERT_TRUE(keyed);
  EXPECT_EQ(pixel(*keyed, 0, 0), kClear);
  EXPECT_EQ(pixel(*keyed, 1, 0), (Rgba{248, 248, 248, 255}));

  EXPECT_EQ(SpriteAtlas::decode_indices(a, entry).error().to_string(),
            "Section 3 error: RGB555 sprite has no palette indices");
  EXPECT_EQ(SpriteAtlas::palette_row(a.entry_data, entry, 0).error().to_string(),
            "Section 3 error: RGB555 sprite has no palette row");
}

TEST(SpriteDecoding, RectDimensions) {
  struct Case {
    std::uint16_t flags;
    PixelRect rect;
    std::size_t atlas_length;
    const char* error;  // nullptr: accepted
    std::pair<std::uint16_t, std::uint16_t> dims;
  };
  // PixelRect lists data offset, x, y, width and height. In the row error 2042 + 8 = 2050 passes
  // the row end, although the 4096-byte atlas has room. Two rows from row 1, 2 bytes wide, end at
  // 2 × 2048 + 2 = 4098, so a length of 4098 passes and 4097 fails.
  const Case cases[] = {
      {0, {0, 5, 0, 3, 0}, 0, nullptr, {3, 0}},  // indexed: taken as it is
      {FLAG_RGB555, {0, 0, 0, 6, 2}, 4096, nullptr, {3, 2}},
      {FLAG_RGB555, {0, 2040, 0, 8, 1}, 2048, nullptr, {4, 1}},  // ends exactly at byte 2048
      {FLAG_RGB555, {0, 0, 1, 2, 2}, 2048 * 2 + 2, nullptr, {1, 2}},
      {FLAG_RGB555, {0, 0, 0, 3, 1}, 4096, "RGB555 sprite requires a nonempty rectangle with an even byte width", {}},
      {FLAG_RGB555, {0, 0, 0, 0, 1}, 4096, "RGB555 sprite requires a nonempty rectangle with an even byte width", {}},
      {FLAG_RGB555, {0, 0, 0, 2, 0}, 4096, "RGB555 sprite requires a nonempty rectangle with an even byte width", {}},
      {FLAG_RGB555, {0, 2042, 0, 8, 1}, 4096, "RGB555 sprite exceeds atlas byte row", {}},
      {FLAG_RGB555, {0, 0, 1, 2, 2}, 2048 * 2 + 1, "RGB555 sprite exceeds atlas byte buffer", {}},
  };
  for (const Case& c : cases) {
    auto d = SpriteAtlas::rect_dimensions(c.atlas_length, c.flags, c.rect);
    if (c.error) {
      ASSERT_FALSE(d) << c.error;
      EXPECT_EQ(d.error().to_string(), std::string("Section 3 error: ") + c.error);
    } else {
      ASSERT_TRUE(d) << d.error().to_string();
      EXPECT_EQ(*d, c.dims);
    }
  }
}

TEST(SpriteDecoding, MissingRectangleAndPixelsPastTheAtlas) {
  SpritesWriter::Entry e = sprite();
  // Byte 5 lies inside the rectangle that starts at byte 4 but is not its corner; the lookup needs
  // the exact start.
  e.tex_offset = 5;
  SpriteAtlas a = parse(SpritesWriter(2048).entry(e).rect(4, 0, 2, 1, {9, 9}).section());
  EXPECT_EQ(SpriteAtlas::decode_indices(a, a.entries[0]).error().to_string(),
            "Section 3 error: no rect for tex_offset 5");
  EXPECT_EQ(SpriteAtlas::decode_sprite_impl(a, a.entries[0], 0, false).error().to_string(),
            "Section 3 error: no rect for tex_offset 5");

  // A rectangle whose second row lies past a one-row atlas: index 0 there.
  a.rects = {PixelRect{0, 4, 0, 2, 2}};
  a.entries[0].tex_offset = 4;
  auto indices = SpriteAtlas::decode_indices(a, a.entries[0]);
  ASSERT_TRUE(indices);
  EXPECT_EQ(indices->indices, (std::vector<std::uint8_t>{9, 9, 0, 0}));
  // Pixels past the atlas go on as index 0, so the flag decides whether they turn out clear or
  // black.
  auto keyed = SpriteAtlas::decode_sprite_impl(a, a.entries[0], 0, true);
  auto plain = SpriteAtlas::decode_sprite_impl(a, a.entries[0], 0, false);
  ASSERT_TRUE(keyed && plain);
  const Rgba colour9{153, 153, 153, 255};  // grey ramp: 17 × 9
  EXPECT_EQ(pixel(*keyed, 0, 0), colour9);
  EXPECT_EQ(pixel(*keyed, 0, 1), kClear);
  EXPECT_EQ(pixel(*plain, 0, 1), (Rgba{0, 0, 0, 255}));  // palette colour 0
}

}  // namespace
}  // namespace qel_formats::sprites::sprites_test
