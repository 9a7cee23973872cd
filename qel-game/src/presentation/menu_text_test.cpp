// Pictures resampled to their window size.
#include "qel_game/presentation/menu_text.hpp"

#include <gtest/gtest.h>

#include "qel_game/data/session.hpp"
#include "testkit/process.hpp"
#include "testkit/recording_renderer.hpp"

namespace qel_game::menu_text::menu_text_test {
namespace {

using Pixels = std::vector<std::uint8_t>;

// The source column is x * w / new_w rounded down, with no blending. From 4 columns to 2, the
// result reads sources 0 and 4 / 2 = 2; from 2 to 4 it reads 0, 0, 1, 1.
TEST(ScaleRgba, TakesTheNearestSourcePixel) {
  const Pixels two = {1, 1, 1, 255, 2, 2, 2, 255};
  const Pixels four = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  struct Case {
    const char* what;
    Pixels in;
    std::uint32_t w, h, new_w, new_h;
    Pixels out;
  };
  const Case cases[] = {
      {"2 x 1 to 4 x 1 doubles each pixel", two, 2, 1, 4, 1, {1, 1, 1, 255, 1, 1, 1, 255, 2, 2, 2, 255, 2, 2, 2, 255}},
      {"4 x 1 to 2 x 1 keeps pixels 0 and 2", four, 4, 1, 2, 1, {1, 2, 3, 4, 9, 10, 11, 12}},
      {"a 1 x 2 column to 1 x 1 keeps the top", two, 1, 2, 1, 1, {1, 1, 1, 255}},
      {"a source size of 0 gives transparent pixels", two, 0, 1, 2, 1, Pixels(8, 0)},
      {"a target size of 0 gives nothing", two, 2, 1, 0, 3, {}},
      // The picture claims two rows but holds one: the missing row stays transparent.
      {"short pixel data", two, 2, 2, 2, 2, {1, 1, 1, 255, 2, 2, 2, 255, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(scale_rgba(c.in, c.w, c.h, c.new_w, c.new_h), c.out) << c.what;
}

// A font of three glyphs: "A" (advance 300, gap 100), "B" (advance 500, gap
// 200, a 2 × 3 picture) and the fallback 0 without a picture; scale 100.
MenuFont small_font(bool with_fallback = true) {
  // The table ends at index 66, which is 'B', so 'z' (122) lies outside it and can only reach
  // glyph 0. Leaving glyph 0 out lets the tests tell a replaced character from a dropped one.
  MenuFont font;
  font.scale = 100;
  font.glyphs.resize(67);
  Glyph a;
  a.advance = 300;
  a.gap = 100;
  a.width = 1;
  a.height = 1;
  a.pixels = {255, 128, 0, 255};
  Glyph b;
  b.advance = 500;
  b.gap = 200;
  b.width = 2;
  b.height = 3;
  b.x_offset = 1;
  b.bottom_offset = -1;
  b.pixels.assign(2 * 3 * 4, 200);
  font.glyphs['A'] = a;
  font.glyphs['B'] = b;
  if (with_fallback) {
    Glyph f;
    f.advance = 700;
    font.glyphs[0] = f;
  }
  return font;
}

TEST(MenuFont, MeasuresPrefixesWithoutTheLastGap) {
  const MenuFont font = small_font();
  struct Case {
    const char* text;
    std::size_t count;
    float width;
  };
  // A gap counts only when another character follows within the prefix: "AB" cut to one character
  // is 300 / 100 = 3, not 4. Counting bytes would charge the two-byte character a second advance
  // of 700.
  const Case cases[] = {
      {"AB", ALL_CHARACTERS, 9},  // (300 + 100 + 500) / 100
      {"A", ALL_CHARACTERS, 3},          {"AB", 1, 3},
      {"", ALL_CHARACTERS, 0},           {"AAA", ALL_CHARACTERS, 11},  // 300 + 100 + 300 + 100 + 300 = 1100
      {"Az", ALL_CHARACTERS, 11},         // z is past the table: the fallback (advance 700)
      {"A\xc3\xa9", ALL_CHARACTERS, 11},  // one two-byte character
  };
  for (const auto& c : cases) EXPECT_EQ(font.measure_prefix(c.text, c.count), c.width) << c.text;
  // Without a fallback an unknown character adds nothing and draws nothing.
  EXPECT_EQ(small_font(false).measure_prefix("AzA", ALL_CHARACTERS), 7.0f);
}

TEST(MenuFont, DrawsGlyphByGlyphAtTheWindowScale) {
  const MenuFont font = small_font(false);
  testkit::RecordingRenderer renderer;
  const UiMapping mapping{2.0f, 10, 20};
  // "z" has no glyph here and there is no fallback, so it must neither draw nor move the pen: two
  // sprites come out, and "B" follows "A" directly.
  draw_menu_text_toned(renderer, font, "AzB", 5.5f, 50.0f, false, ALL_CHARACTERS, mapping, false);
  auto sprites = renderer.all<testkit::RecordingRenderer::Sprite>();
  ASSERT_EQ(sprites.size(), 2u);
  // "A": left 2 × 5.5 = 11, top 2 × 50 = 100; a 2 × 2 window.
  EXPECT_EQ(sprites[0].x, 21);
  // The mapping's offset is added after scaling: 100 + 20 = 120, just as x is 11 + 10 = 21.
  EXPECT_EQ(sprites[0].y, 120);
  EXPECT_EQ(sprites[0].width, 2u);
  EXPECT_EQ(sprites[0].height, 2u);
  EXPECT_EQ(sprites[0].at(0, 0), (std::array<std::uint8_t, 4>{255, 128, 0, 255}));
  // "B": pen 5 + 4 = 9, x offset 1: left 2 × 10.5 = 21; top 2 × (50 - 1 - 3 + 1) = 94.
  EXPECT_EQ(sprites[1].x, 31);
  EXPECT_EQ(sprites[1].y, 114);
  EXPECT_EQ(sprites[1].width, 4u);
  EXPECT_EQ(sprites[1].height, 6u);

  // Centred on 10: half of 3 to the left; toned; a tiny scale still draws one pixel.
  renderer.calls.clear();
  // The recorder gathers calls across draws, so without the clear above the first draw's sprites
  // would still be counted.
  draw_menu_text_toned(renderer, font, "A", 10.0f, 0.0f, true, ALL_CHARACTERS, UiMapping{0.5f, 0, 0}, true);
  sprites = renderer.all<testkit::RecordingRenderer::Sprite>();
  ASSERT_EQ(sprites.size(), 1u);
  EXPECT_EQ(sprites[0].x, 4);  // floor(0.5 × 9)
  EXPECT_EQ(sprites[0].width, 1u);
  // Toning darkens the colour to about three eighths, 255 to 96 and 128 to 48, and leaves alpha at
  // 255.
  EXPECT_EQ(sprites[0].at(0, 0), (std::array<std::uint8_t, 4>{96, 48, 0, 255}));

  // The count limits the characters drawn.
  renderer.calls.clear();
  draw_menu_text_toned(renderer, font, "AB", 0, 0, false, 1, mapping, false);
  EXPECT_EQ(renderer.all<testkit::RecordingRenderer::Sprite>().size(), 1u);
}

TEST(BuiltInFont, RasterizesEightPixelsPerByte) {
  // Turns one character cell back into twelve row bytes for comparison. A pixel counts as set when
  // its alpha is 255, and the leftmost lands in the highest bit: x = 0 gives 0x80, x = 7 gives
  // 0x01. Column 1 starts at pixel 8.
  auto rows_of = [](const RasterText& t, std::uint32_t column) {
    std::array<std::uint8_t, 12> rows{};
    for (std::uint32_t y = 0; y < 12; ++y)
      for (std::uint32_t x = 0; x < 8; ++x)
        if (t.rgba[(std::size_t{y} * t.width + column * 8 + x) * 4 + 3] == 255) rows[y] |= 0x80 >> x;
    return rows;
  };
  using Rows = std::array<std::uint8_t, 12>;
  // Several unrelated characters expect this same picture: it is what a character without a glyph
  // of its own is drawn as.
  const Rows box = {0x00, 0x7e, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x7e, 0x00, 0x00, 0x00};
  const std::pair<const char*, Rows> glyphs[] = {
      {"0", {0x00, 0x3c, 0x66, 0x6e, 0x76, 0x66, 0x66, 0x66, 0x3c, 0x00, 0x00, 0x00}},
      {"A", {0x00, 0x18, 0x3c, 0x66, 0x66, 0x7e, 0x66, 0x66, 0x66, 0x00, 0x00, 0x00}},
      {"g", {0x00, 0x00, 0x00, 0x3e, 0x66, 0x66, 0x3e, 0x06, 0x66, 0x3c, 0x00, 0x00}},
      {"_", {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x7e, 0x00, 0x00, 0x00}},
      {" ", {}},
      {"$", box},
      {"^", box},
      {"{", box},
  };
  for (const auto& [text, rows] : glyphs) EXPECT_EQ(rows_of(rasterize_text_colored(text, {1, 2, 3}), 0), rows) << text;

  const RasterText ab = rasterize_text_colored("ab", {255, 255, 0});
  EXPECT_EQ(ab.width, 16u);
  EXPECT_EQ(ab.height, 12u);
  // The width follows the bytes, the drawing follows the characters: two bytes make 2 × 8 = 16
  // pixels, but the single character fills the first cell and leaves the second blank.
  const RasterText e = rasterize_text_colored("\xc3\xa9", {9, 8, 7});
  EXPECT_EQ(e.width, 16u);
  EXPECT_EQ(rows_of(e, 0), box);
  EXPECT_EQ(rows_of(e, 1), Rows{});
  EXPECT_EQ(e.rgba[(1 * 16 + 1) * 4], 9);  // the box's top-left set pixel, in the colour
  const RasterText empty = rasterize_text_colored("", {1, 1, 1});
  EXPECT_EQ(empty.width, 0u);
  EXPECT_EQ(empty.height, 0u);
  EXPECT_TRUE(empty.rgba.empty());
}

TEST(MenuFonts, RefreshLayoutKeepsTheGlyphs) {
  MenuFonts fonts;
  fonts.first = small_font();
  // Each word packs a point as two signed 16-bit halves, x low and y high. 0xFFFF0010 gives x =
  // 0x0010 = 16 and y = 0xFFFF = -1; an unsigned reading would give 65535.
  fonts.refresh_layout({{0xFFFF0010u, 0x00200030u}, 800, 600});
  EXPECT_EQ(fonts.layout_points, (std::vector<std::array<float, 2>>{{16, -1}, {48, 32}}));
  EXPECT_EQ(fonts.logical_width, 800.0f);
  EXPECT_EQ(fonts.logical_height, 600.0f);
  EXPECT_EQ(fonts.first.measure_prefix("A", ALL_CHARACTERS), 3.0f);
}

TEST(MenuFonts, FromTheSampleInstallationThroughTheRealCache) {
  testkit::TempDir dir;
  // A separate program fills the directory with sample data; if it fails, the rest has nothing to
  // load, hence ASSERT.
  ASSERT_EQ(testkit::run_process({QEL_SAMPLE_TOOL, dir.path()}).exit_code, 0);
  auto session = session::GameSession::init(dir.path());
  ASSERT_TRUE(session) << session.error().to_string();
  auto fonts = MenuFonts::from_level(session->cache());
  ASSERT_TRUE(fonts);
  EXPECT_EQ(fonts->logical_width, 640.0f);
  EXPECT_EQ(fonts->logical_height, 480.0f);
  EXPECT_EQ(fonts->first.line_height(), 12.0f);
  EXPECT_EQ(fonts->first.measure_prefix("Kalto", ALL_CHARACTERS), 39.0f);  // 5 × 7 + 4 × 1
  const Glyph* k = fonts->second.glyph('K');
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->width, 6u);
  EXPECT_EQ(k->height, 9u);
  EXPECT_EQ(k->pixels[3], 255);
  EXPECT_GT(k->pixels[0], 200);  // yellow: red and green
  EXPECT_GT(k->pixels[1], 200);
  EXPECT_EQ(fonts->first.glyph(' ')->width, 0u);  // a code without a picture still advances
  // Both sides are pointers: code 200 must resolve to the very glyph that '?' uses, not to an
  // equal copy.
  EXPECT_EQ(fonts->first.glyph(200), fonts->first.glyph('?'));

  // Without the fonts' parameter records there are no fonts.
  resource_cache::ResourceCache cache = session->cache();
  // The parameters are cleared on copies of the layers, and a new cache is built from them, so the
  // missing records are the one difference that can make from_level return nothing.
  std::vector<resource_cache::CacheLayer> layers = cache.layers();
  for (auto& layer : layers) layer.level.params.reset();
  std::vector<level::LevelState> stripped;
  for (auto& layer : layers) stripped.push_back(layer.level);
  EXPECT_FALSE(MenuFonts::from_level(resource_cache::ResourceCache(std::move(stripped))));
}

}  // namespace
}  // namespace qel_game::menu_text::menu_text_test
