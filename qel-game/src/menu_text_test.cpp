// Pictures resampled to their window size.
#include "qel_game/menu_text.hpp"

#include <gtest/gtest.h>

namespace qel_game::menu_text {
namespace {

using Pixels = std::vector<std::uint8_t>;

TEST(ScaleRgba, TakesTheNearestSourcePixel) {
  const Pixels two = {1, 1, 1, 255, 2, 2, 2, 255};
  // Every byte differs, so swapped channels or a copy that starts inside a pixel would show.
  const Pixels four = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  struct Case {
    const char* what;
    Pixels in;
    std::uint32_t w, h, new_w, new_h;
    Pixels out;
  };
  // Positions are rounded down: from 4 to 2, target 1 reads source 1 * 4 / 2 = 2. A source width
  // of 0 still gives the 2 x 1 target, 8 zero bytes, while a target width of 0 gives an empty
  // vector whatever the height.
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

}  // namespace
}  // namespace qel_game::menu_text
