/*
 * Runs a table of position pairs through the range test, covering the wrap, each axis on its own,
 * the strict comparison and the special range of 0. A last check sets the unused top bits of one
 * position.
 */
#include "qel_game/actors/wrapped_axis_range.hpp"

#include <gtest/gtest.h>

#include "qel_game/population/raw_position.hpp"

namespace qel_game::wrapped_axis_range::wrapped_axis_range_test {
namespace {

using entity::RawPosition;

TEST(WrappedAxisRange, EachAxisTheShortWayRound) {
  struct Case {
    std::uint32_t range;
    RawPosition a, b;
    bool within;
  };
  // 100 - 65500 wraps to 136, so a range of 136 fails and 137 passes, in either order of the two
  // points. The greatest distance is 32768, so only a range above that, or 0, accepts points half
  // the world apart.
  const Case cases[] = {
      {256, {65500, 0, 0}, {100, 0, 0}, true},  // 136 apart across the wrap
      {136, {65500, 0, 0}, {100, 0, 0}, false},     {137, {100, 0, 0}, {65500, 0, 0}, true},
      {256, {0, 300, 7}, {0, 40, 7}, false},     // y decides
      {256, {0, 0, 7}, {0, 0, 400}, false},      // so does z
      {32768, {0, 0, 0}, {32768, 0, 0}, false},  // -32768 is 32768 away
      {32769, {0, 0, 0}, {32768, 0, 0}, true},      {1, {5, 5, 5}, {5, 5, 5}, true},
      {0, {0, 0, 0}, {32768, -32768, 32768}, true},  // no range: always within
  };
  for (const Case& c : cases) {
    EXPECT_EQ(within_wrapped_axis_range(c.range, c.a.packed(), c.b.packed()), c.within)
        << c.range << ": " << c.a.x << "," << c.a.y << "," << c.a.z << " / " << c.b.x << "," << c.b.y << "," << c.b.z;
  }
  // Bits 48-63 of either position do not count.
  EXPECT_TRUE(within_wrapped_axis_range(10, RawPosition{1, 2, 3}.packed() | 0xABCD'0000'0000'0000,
                                        RawPosition{1, 2, 3}.packed()));
}

}  // namespace
}  // namespace qel_game::wrapped_axis_range::wrapped_axis_range_test
