/*
 * Checks the fixed-point interpolation against literal results, then the generators built on it.
 * The two tables feed lerp_fixed and bezier_fixed directly. The last test runs evaluate() with one
 * shared origin and repeats some table rows through the variant, so a failure there alone points
 * to the dispatch rather than the arithmetic.
 */
#include "qel_formats/models/native_spatial.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace qel_formats::models::native_spatial::native_spatial_test {
namespace {

struct LerpCase {
  std::int32_t a0, a1;
  std::uint16_t p;
  std::int32_t out;
};
// In the last row the scaled step of -1 floors to -1 and is masked to -2; adding that to MIN wraps
// to MAX - 1.
constexpr LerpCase kLerp[] = {
    {0, 100, 65535, 98},  // 99.998 floored to 99, bit 0 cleared
    {0, -100, 65535, -100},
    {0, 101, 32768, 50},
    {7, 1000, 0, 7},
    {-50, 50, 16384, -26},  // offset 25, bit 0 cleared: 24
    // The difference wraps in 32 bits: from MIN to MAX is -1, a tiny step.
    {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), 65535,
     std::numeric_limits<std::int32_t>::max() - 1},
};

TEST(NativeSpatial, LerpFixed) {
  for (auto [a0, a1, p, out] : kLerp) EXPECT_EQ(lerp_fixed(a0, a1, p), out) << a0 << " " << a1 << " " << p;
}

struct BezierCase {
  std::int32_t b0, b1, b2, b3;
  std::uint16_t p;
  std::int32_t out;
};
// Evenly spaced control points, as in the second row, cancel the square and cubic terms and leave
// 3 * 100 / 2 = 150.
constexpr BezierCase kBezier[] = {
    {0, 0, 100, 100, 32768, 40},  // e1 0, e2 75 -> 72, e3 -25 -> -32
    {0, 100, 200, 300, 32768, 150},
    {5, 9, 13, 17, 0, 5},
    {1000, 1000, 1000, 1000, 65535, 1000},
};

TEST(NativeSpatial, BezierFixed) {
  for (auto [b0, b1, b2, b3, p, out] : kBezier) EXPECT_EQ(bezier_fixed(b0, b1, b2, b3, p), out) << b1 << " " << p;
}

TEST(NativeSpatial, EvaluateGenerators) {
  using G = ModelNativeSpatialGenerator;
  // Only PointReflect and VectorSum read the origin: in x, 2 * 10 - 1 = 19 and 11 + 12 - 10 = 13.
  const Vec3i o = {10, 20, 30};
  struct Case {
    G generator;
    Vec3i out;
  };
  const Case cases[] = {
      {{G::PointReflect{{1, 2, 3}}}, {19, 38, 57}},
      {{G::Midpoint{{1, -3, 4}, {2, 0, 4}}}, {1, -1, 4}},  // truncated toward zero
      {{G::Parallelogram{{1, 1, 1}, {10, 10, 10}, {3, 4, 5}}}, {8, 7, 6}},
      {{G::VectorSum{{11, 21, 31}, {12, 22, 32}}}, {13, 23, 33}},
      {{G::Lerp{{0, 0, 0}, {100, -100, 101}, 65535}}, {98, -100, 100}},
      {{G::Bezier{32768, {0, 0, 0}, {0, 100, 0}, {100, 200, 0}, {100, 300, 0}}}, {40, 150, 0}},
      // Midpoint of a sum that wraps: the wrapped sum is halved.
      {{G::Midpoint{{std::numeric_limits<std::int32_t>::max(), 0, 0}, {1, 0, 0}}},
       {std::numeric_limits<std::int32_t>::min() / 2, 0, 0}},
  };
  // The cast prints the variant number as digits; a std::uint8_t would stream as a character.
  for (const auto& c : cases) EXPECT_EQ(c.generator.evaluate(o), c.out) << int(c.generator.number());
}

}  // namespace
}  // namespace qel_formats::models::native_spatial::native_spatial_test
