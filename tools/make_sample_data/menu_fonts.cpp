#include "menu_fonts.hpp"

#include "testkit/params_writer.hpp"
#include "testkit/strings_writer.hpp"

namespace sample {

namespace {

constexpr std::uint16_t kFirstCode = 33;
constexpr std::uint16_t kLastCode = 126;
constexpr std::uint16_t kGlyphs = 128;

// Glyph metrics in font units (100 per logical pixel): 7 pixels advance, 1 of
// gap; pictures 6 × 9 with their bottom row 1 below the baseline.
testkit::ParamsWriter::Record font(std::uint16_t first_sprite) {
  testkit::ParamsWriter::Record r;
  r.words[3] = 100;  // scale
  r.words[4] = 900;  // line height: (900 + 300) / 100 = 12 pixels
  r.words[5] = 300;
  r.words[6] = '?';  // fallback glyph
  for (std::uint16_t c = 0; c < kGlyphs; ++c) {
    const bool drawn = c >= kFirstCode && c <= kLastCode;
    r.palette.push_back({static_cast<std::uint16_t>(c == ' ' ? 500 : 700), 100, 0, 1});
    // Codes without a picture name sprite id 0xFFFF, which no atlas holds.
    r.values.push_back(drawn ? static_cast<std::uint32_t>(first_sprite + c) : 0xFFFFu);
  }
  return r;
}

}  // namespace

testkit::SectionBytes menu_font_params_section() {
  testkit::ParamsWriter w;
  w.record(font(kFirstFontSprite)).record(font(kSecondFontSprite));
  testkit::ParamsWriter::Record other;
  other.words[0] = 2;
  other.palette = {{1, 2, 3, 4}};
  other.values = {2000};
  return w.record(std::move(other)).section();
}

testkit::SectionBytes menu_font_values_section() {
  return testkit::fixup_section({480, 640, kFontLogicalWidth, kFontLogicalHeight});
}

std::vector<testkit::SyntheticLevel::FlatSprite> menu_font_sprites() {
  std::vector<testkit::SyntheticLevel::FlatSprite> sprites;
  for (std::uint16_t c = kFirstCode; c <= kLastCode; ++c) {
    sprites.push_back({static_cast<std::uint16_t>(kFirstFontSprite + c), 6, 9, 0x03E0});   // green
    sprites.push_back({static_cast<std::uint16_t>(kSecondFontSprite + c), 6, 9, 0x7FE0});  // yellow
  }
  return sprites;
}

}  // namespace sample
