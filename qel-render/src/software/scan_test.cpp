#include "qel_render/software/scan.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "qel_render/software/fixed.hpp"

namespace qel_render::software::scan_test {
namespace {

TEST(FixedPoint, ClipRatio) {
  struct Case {
    std::int32_t from, to, clip, ratio;
  };
  constexpr std::int32_t MAX = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t MIN = std::numeric_limits<std::int32_t>::min();
  constexpr Case CASES[] = {
      {0, 100, 50, 0x40000000},       {0, 100, 0, 0},
      {-65536, 65536, 0, 0x40000000}, {100, 0, 75, 558345748},  // the halved distance -25 / 2 floors to -13
      {0, 100, 100, 0x7FFFFFFE},                                // at the far end: the quotient's limit
      {0, 100, 300, 0x7FFFFFFE},                                // beyond it: saturated
      {100, 0, 300, -0x7FFFFFFE},                               // the other way: saturated with the operands' sign
      {5, 5, 5, 0x7FFFFFFE},                                    // no distance at all
      {MIN, MAX, 0, 0x40000000},                                // the full range fits
  };
  for (const auto& c : CASES) {
    EXPECT_EQ(fixed::clip_ratio(c.from, c.to, c.clip), c.ratio) << c.from << " " << c.to << " " << c.clip;
  }
}

TEST(FixedPoint, StepsRoundTowardZeroWhereAsked) {
  const std::int32_t r = fixed::reciprocal(3);
  EXPECT_EQ(fixed::step(0, 10 << 16, r, false), 218453);
  EXPECT_EQ(fixed::step(10 << 16, 0, r, false), -218454);
  EXPECT_EQ(fixed::step(10 << 16, 0, r, true), -218453);
  EXPECT_EQ(fixed::reciprocal(0), 0);
  EXPECT_EQ(fixed::lerp(-100, 100, 0x40000000), 0);
}

}  // namespace
}  // namespace qel_render::software::scan_test
