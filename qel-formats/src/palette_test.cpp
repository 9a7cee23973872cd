/*
 * Checks the colour list parse: channel expansion, the spare bits, leftover bytes and a payload
 * that is too short.
 */
#include "qel_formats/palette.hpp"

#include <gtest/gtest.h>

#include "testkit/strings_writer.hpp"

namespace qel_formats::palette::palette_test {
namespace {

TEST(ColorPalettes, FifteenBitColoursExpandToEightBits) {
  // Full intensity gives 31 * 8 = 248, not 255. 0x8000 sets only the ignored bit and so comes out
  // black, and 0x12340421 loses its upper half before it is stored as raw.
  auto entries = parse_color_palettes(testkit::u32_section({0x7fff, 0x8000, 0x7c00, 0x12340421}).payload);
  ASSERT_TRUE(entries);
  EXPECT_EQ(*entries,
            (std::vector<ColorPaletteEntry>{
                {0x7fff, 248, 248, 248, 0}, {0x8000, 0, 0, 0, 0}, {0x7c00, 248, 0, 0, 0}, {0x0421, 8, 8, 8, 0}}));
  // Trailing bytes are ignored.
  auto payload = testkit::u32_section({1}).payload;
  // Five bytes hold one whole word, so one entry is expected.
  payload.push_back(9);
  EXPECT_EQ(parse_color_palettes(payload)->size(), 1u);
}

TEST(ColorPalettes, TooShort) {
  auto entries = parse_color_palettes(std::vector<std::uint8_t>(3));
  ASSERT_FALSE(entries);
  EXPECT_EQ(entries.error().to_string(), "Section 7 error: section 7 data too short");
}

}  // namespace
}  // namespace qel_formats::palette::palette_test
