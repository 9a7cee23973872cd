#pragma once

// The front end's two sprite fonts: their descriptions (parameter records 0
// and 1), their glyph pictures and the logical screen (data values 2 and 3)
// they are laid out on, all in one overlay.

#include <vector>

#include "testkit/ovl_writer.hpp"
#include "testkit/synthetic_level.hpp"

namespace sample {

// The glyph pictures of the first font start at this sprite id (one per
// character code 33 to 126), the second font's 100 ids later.
inline constexpr std::uint16_t kFirstFontSprite = 700;
inline constexpr std::uint16_t kSecondFontSprite = 800;
inline constexpr std::uint32_t kFontLogicalWidth = 640;
inline constexpr std::uint32_t kFontLogicalHeight = 480;

// Section 4: the two font descriptions, then a third record of other data.
testkit::SectionBytes menu_font_params_section();
// Section 0: four data values, 2 and 3 the logical width and height.
testkit::SectionBytes menu_font_values_section();
// The glyphs: one-colour blocks, green for the first font and yellow for the second.
std::vector<testkit::SyntheticLevel::FlatSprite> menu_font_sprites();

}  // namespace sample
