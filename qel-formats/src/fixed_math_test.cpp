#include "qel_formats/fixed_math.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace qel_formats::fixed_math::fixed_math_test {
namespace {

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

TEST(FixedMath, WrappingArithmetic) {
  EXPECT_EQ(wrap_add(kMax, 1), kMin);
  EXPECT_EQ(wrap_sub(kMin, 1), kMax);
  EXPECT_EQ(wrap_mul(65536, 65536), 0);
  EXPECT_EQ(wrap_mul(kMin, -1), kMin);
  EXPECT_EQ(wrap_neg(kMin), kMin);
  EXPECT_EQ(wrap_add<std::int16_t>(32767, 1), -32768);
  EXPECT_EQ(wrap_mul<std::int16_t>(-32768, -32768), 0);
  EXPECT_EQ(wrap_mul<std::uint16_t>(65535, 65535), 1);
  EXPECT_EQ(wrap_shl(-1, 31), kMin);
  EXPECT_EQ(wrap_cast<std::int16_t>(0x18000u), -32768);
  EXPECT_EQ(wrap_cast<std::uint16_t>(-1), 0xffff);
}

TEST(FixedMath, DivisionWrapsTheOneQuotientThatDoesNotFit) {
  EXPECT_EQ(wrap_div(kMin, -1), kMin);
  EXPECT_EQ(wrap_rem(kMin, -1), 0);
  EXPECT_EQ(wrap_div(-7, 2), -3);  // truncating
  EXPECT_EQ(wrap_rem(-7, 2), -1);
}

TEST(FixedMath, FloorShiftRoundsDown) {
  EXPECT_EQ(floor_shr(-1, 4), -1);
  EXPECT_EQ(floor_shr(-17, 4), -2);
  EXPECT_EQ(floor_shr(17, 4), 1);
  EXPECT_EQ(floor_shr<std::int64_t>(-(std::int64_t{1} << 40), 40), -1);
}

TEST(FixedMath, SaturatingFloatToInt) {
  struct Case {
    float in;
    std::int32_t out;
  };
  const Case cases[] = {
      {0.0f, 0},         {-0.9f, 0},       {2.9f, 2},          {-2.9f, -2},
      {3e9f, kMax},      {-3e9f, kMin},    {2147483648.0f, kMax}, {-2147483648.0f, kMin},
      {std::numeric_limits<float>::infinity(), kMax},
      {-std::numeric_limits<float>::infinity(), kMin},
      {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (auto [in, out] : cases) EXPECT_EQ(saturating_f32_to_i32(in), out) << in;
  EXPECT_EQ(saturating_cast<std::int16_t>(40000.0f), 32767);
  EXPECT_EQ(saturating_cast<std::uint16_t>(-1.0f), 0);
}

TEST(FixedMath, SaturatingDoubleTruncation) {
  // Around both limits, where the processor's own truncation stops holding
  // the value, and the values it answers with the lowest integer.
  struct Case {
    double in;
    std::int32_t out;
  };
  const Case cases[] = {
      {0.0, 0},
      {-0.0, 0},
      {-0.9, 0},
      {2.9, 2},
      {-2.9, -2},
      {-2147483647.9, kMin + 1},
      {-2147483648.0, kMin},
      {-2147483648.9, kMin},
      {-2147483649.0, kMin},
      {2147483647.9, kMax},
      {2147483648.0, kMax},
      {1e300, kMax},
      {-1e300, kMin},
      {std::numeric_limits<double>::infinity(), kMax},
      {-std::numeric_limits<double>::infinity(), kMin},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {-std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (auto [in, out] : cases) {
    EXPECT_EQ(saturating_f64_to_i32(in), out) << in;
    EXPECT_EQ(saturating_cast<std::int32_t>(in), out) << in;
  }
}

TEST(FixedMath, SaturatingFloor) {
  struct Case {
    double in;
    std::int32_t out;
  };
  const Case cases[] = {
      {0.0, 0},           {-0.0, 0},          {-0.5, -1},         {2.9, 2},
      {-2.0, -2},         {-2.1, -3},         {-2147483648.0, kMin}, {-2147483647.5, kMin},
      {-2147483648.5, kMin}, {2147483647.9, kMax}, {1e300, kMax},   {-1e300, kMin},
      {std::numeric_limits<double>::infinity(), kMax},
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (auto [in, out] : cases) EXPECT_EQ(saturating_floor_f64_to_i32(in), out) << in;
}

TEST(FixedMath, ClampedTruncation) {
  struct Case {
    float in;
    std::int32_t out;
  };
  const Case cases[] = {
      {0.0f, 0},          {2.9f, 2},          {-2.9f, -2},       {65535.9f, 65535},
      {70000.0f, 65536},  {-70000.0f, -65536}, {3e9f, 65536},     {-3e9f, -65536},
      {std::numeric_limits<float>::infinity(), 65536},
      {-std::numeric_limits<float>::infinity(), -65536},
      {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (auto [in, out] : cases) EXPECT_EQ((clamped_trunc<std::int32_t>(in, -65536.0f, 65536.0f)), out) << in;
}

TEST(FixedMath, SaturatingNegation) {
  EXPECT_EQ(saturating_neg<std::int16_t>(-32768), 32767);
  EXPECT_EQ(saturating_neg<std::int16_t>(32767), -32767);
  EXPECT_EQ(saturating_neg<std::int16_t>(-5), 5);
  EXPECT_EQ(saturating_neg(kMin), kMax);
  EXPECT_EQ(saturating_neg(0), 0);
}

TEST(FixedMath, SaturatingAdditionStopsAtTheLimits) {
  EXPECT_EQ(saturating_add(kMax, 1), kMax);
  EXPECT_EQ(saturating_add(kMax - 1, 1), kMax);
  EXPECT_EQ(saturating_add(kMin, -1), kMin);
  EXPECT_EQ(saturating_add(kMin, kMax), -1);
  EXPECT_EQ(saturating_add<std::int16_t>(30000, 30000), 32767);
}

TEST(FixedMath, SaturatingSubtractionStopsAtTheLimits) {
  EXPECT_EQ(saturating_sub(kMin, 1), kMin);
  EXPECT_EQ(saturating_sub(kMin + 1, 1), kMin);
  EXPECT_EQ(saturating_sub(kMax, -1), kMax);
  EXPECT_EQ(saturating_sub(0, kMin), kMax);
  EXPECT_EQ(saturating_sub(-1, kMax), kMin);
  EXPECT_EQ(saturating_sub(5, 7), -2);
  EXPECT_EQ(saturating_sub<std::int16_t>(-30000, 30000), -32768);
}

TEST(FixedMath, NarrowToF32OverflowsToInfinity) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  constexpr float max = std::numeric_limits<float>::max();
  struct Case {
    double in;
    float out;
  };
  const Case cases[] = {
      {0.5, 0.5f},       {-1e-300, -0.0f}, {static_cast<double>(max), max}, {0x1.fffffefffffffp127, max},
      {0x1.ffffffp127, inf}, {1e300, inf},  {-1e300, -inf},                 {-static_cast<double>(inf), -inf},
  };
  for (auto [in, out] : cases) EXPECT_EQ(narrow_to_f32(in), out) << in;
  EXPECT_TRUE(std::isnan(narrow_to_f32(std::numeric_limits<double>::quiet_NaN())));
}

TEST(FixedMath, RawFromWorldRoundsHalfAwayFromZero) {
  EXPECT_EQ(raw_from_world(1.0f), 256);
  EXPECT_EQ(raw_from_world(0.5f / 256.0f), 1);
  EXPECT_EQ(raw_from_world(-0.5f / 256.0f), -1);
  EXPECT_EQ(raw_from_world(1e30f), kMax);
  EXPECT_EQ(raw_from_world(std::numeric_limits<float>::quiet_NaN()), 0);
}

// World values at the rounding's edges: halves, either side of 2^23, the
// limits, infinities and a denormal.
std::vector<float> raw_rounding_edges() {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  std::vector<float> edges = {0.0f,
                              -0.0f,
                              kInf,
                              -kInf,
                              std::numeric_limits<float>::denorm_min(),
                              std::numeric_limits<float>::max(),
                              -std::numeric_limits<float>::max()};
  for (const float whole : {0.0f, 1.0f, 2.0f, 255.0f, 32767.0f, 32768.0f, 8388606.0f, 8388607.0f, 8388608.0f,
                            16777216.0f, 2147483520.0f, 2147483648.0f}) {
    for (const float offset : {0.0f, 0.25f, 0.5f, 0.75f}) {
      for (const float sign : {1.0f, -1.0f}) {
        const float scaled = sign * (whole + offset);
        for (const float near : {std::nextafter(scaled, -kInf), scaled, std::nextafter(scaled, kInf)}) {
          edges.push_back(near / 256.0f);
        }
      }
    }
  }
  return edges;
}

// The rounding is done by hand; it must give what the library's rounding
// gives for every float, above all at halves, near 2^23 and at the limits.
TEST(FixedMath, RawFromWorldAgreesWithLibraryRounding) {
  const auto reference = [](float v) { return saturating_f32_to_i32(std::round(v * 256.0f)); };
  for (const float v : raw_rounding_edges()) EXPECT_EQ(raw_from_world(v), reference(v)) << v;
  // A sweep through every order of magnitude, both signs.
  for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 65521) {
    const float v = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
    ASSERT_EQ(raw_from_world(v), reference(v)) << bits;
  }
}

// Three lanes at once round as each alone, whether all of them lie below
// 2^23 or one does not (NaN and infinities among them); packed, each lane
// keeps its low 16 bits in its own place (a negative lane's sign does not
// spill into the next) and the top 16 bits stay clear.
TEST(FixedMath, RawFromWorld3RoundsEachLaneAlone) {
  const auto alone = [](const std::array<float, 3>& v) {
    return std::array<std::int32_t, 3>{raw_from_world(v[0]), raw_from_world(v[1]), raw_from_world(v[2])};
  };
  const auto packed_alone = [](const std::array<float, 3>& v) {
    return static_cast<std::uint64_t>(static_cast<std::uint16_t>(raw_from_world(v[0]))) |
           static_cast<std::uint64_t>(static_cast<std::uint16_t>(raw_from_world(v[1]))) << 16 |
           static_cast<std::uint64_t>(static_cast<std::uint16_t>(raw_from_world(v[2]))) << 32;
  };
  const std::vector<float> edges = raw_rounding_edges();
  const std::array<float, 3> others[] = {{0.0f, 0.0f, 0.0f}, {1.5f / 256.0f, -2.5f / 256.0f, 100.25f},
                                         {std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f}};
  for (const float v : edges) {
    for (const auto& o : others) {
      for (const std::array<float, 3>& lanes :
           {std::array{v, o[1], o[2]}, std::array{o[0], v, o[2]}, std::array{o[0], o[1], v}}) {
        ASSERT_EQ(raw_from_world3(lanes), alone(lanes)) << lanes[0] << " " << lanes[1] << " " << lanes[2];
        ASSERT_EQ(raw_from_world3_packed(lanes), packed_alone(lanes))
            << lanes[0] << " " << lanes[1] << " " << lanes[2];
      }
    }
  }
  for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 65521) {
    const float v = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
    const std::array<float, 3> lanes{v, -v * 0.5f, v * 0.25f};
    ASSERT_EQ(raw_from_world3(lanes), alone(lanes)) << bits;
    ASSERT_EQ(raw_from_world3_packed(lanes), packed_alone(lanes)) << bits;
  }
}

TEST(FixedMath, QuarterSineMatchesDoublePrecision) {
  for (int i = 0; i < 4096; ++i) {
    const double exact = 32768.0 * std::sin(i * 3.14159265358979323846 / 8192.0);
    const int expected = std::min(static_cast<int>(std::trunc(exact)), 32767);
    ASSERT_EQ(QUARTER_SINE_Q15[static_cast<std::size_t>(i)], expected) << i;
  }
}

TEST(FixedMath, Sin16MirrorsAndNegates) {
  struct Case {
    std::uint16_t angle;
    std::int16_t sin;
    std::int16_t cos;
  };
  const Case cases[] = {
      {0x0000, 0, 32767}, {0x4000, 32767, 0}, {0x8000, 0, -32767}, {0xc000, -32767, 0},
      {0x2000, QUARTER_SINE_Q15[2048], QUARTER_SINE_Q15[2047]},
      {0x0003, 0, 32767},  // the low two bits are ignored
  };
  for (auto [angle, s, c] : cases) {
    EXPECT_EQ(sin16(angle), s) << angle;
    EXPECT_EQ(cos16(angle), c) << angle;
  }
}

struct SqrtCase {
  std::int32_t in;
  std::uint32_t out;
};
constexpr SqrtCase kSqrtCases[] = {
    {kMin, 0}, {-5, 0}, {0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 2}, {8, 2}, {9, 3}, {99, 9}, {100, 10},
    {65535, 255}, {65536, 256}, {(1 << 30) - 1, 32767}, {1 << 30, 65535}, {(1 << 30) + 1, 65535},
    {kMax - 1, 65535}, {kMax, 65535},
};

TEST(FixedMath, RetailIntegerSqrt) {
  for (auto [in, out] : kSqrtCases) EXPECT_EQ(retail_integer_sqrt(in), out) << in;
}

TEST(FixedMath, RetailIntegerSqrtAgreesAtCompileTimeAndAtRunTime) {
  // Constant evaluation runs the first release's bit loop; run time takes the hardware root.
  static constexpr std::array<std::int32_t, 16> kInputs = {
      std::numeric_limits<std::int32_t>::min(), -1, 0, 1, 2, 3, 4, 15, 16, 17, 65536, 1073676288, 1073676289,
      (1 << 30) - 1, 1 << 30, std::numeric_limits<std::int32_t>::max()};
  static constexpr auto kRoots = [] {
    std::array<std::uint32_t, kInputs.size()> roots{};
    for (std::size_t i = 0; i < kInputs.size(); ++i) roots[i] = retail_integer_sqrt(kInputs[i]);
    return roots;
  }();
  for (std::size_t i = 0; i < kInputs.size(); ++i) EXPECT_EQ(retail_integer_sqrt(kInputs[i]), kRoots[i]) << kInputs[i];
}

TEST(FixedMath, RetailIntegerSqrtIsTheFloorRootBelowTwoToThirty) {
  // Around every perfect square near the domain's ends, and a stride through the middle.
  auto check = [](std::int32_t n) {
    const auto root = static_cast<std::uint32_t>(std::floor(std::sqrt(static_cast<double>(n))));
    ASSERT_EQ(retail_integer_sqrt(n), root) << n;
  };
  for (std::int32_t n = 1; n < 70000; ++n) check(n);
  for (std::int64_t r = 32000; r <= 32767; ++r)
    for (std::int64_t d = -1; d <= 1; ++d)
      if (r * r + d < (1 << 30)) check(static_cast<std::int32_t>(r * r + d));
  for (std::int32_t n = 70000; n < (1 << 30) - 7919; n += 7919 * 13) check(n);
}

TEST(FixedMath, FloorSqrtOverTheWholeRange) {
  constexpr std::uint64_t max = UINT64_MAX;
  struct Case {
    std::uint64_t in, out;
  };
  constexpr Case cases[] = {{0, 0},          {1, 1},           {3, 1},          {4, 2},
                            {1u << 30, 32768}, {(1ull << 31) - 1, 46340}, {0xFFFFFFFFull, 65535}, {1ull << 32, 65536},
                            {max, 0xFFFFFFFFull}};
  for (auto [in, out] : cases) EXPECT_EQ(floor_sqrt(in), out) << in;
  // Either side of every square of the top 16-bit roots.
  for (std::uint64_t r = 65000; r < 65536; ++r) {
    ASSERT_EQ(floor_sqrt(r * r), r);
    ASSERT_EQ(floor_sqrt(r * r - 1), r - 1);
  }
  // About every power of two, where the root's first digit moves: against
  // the root worked out in long double and corrected to the exact floor.
  for (unsigned k = 0; k < 64; ++k) {
    const std::uint64_t p = std::uint64_t{1} << k;
    for (const std::uint64_t n : {p - 1, p, p + 1, p | (p >> 1), p + (p - 1)}) {
      auto r = static_cast<std::uint64_t>(std::sqrt(static_cast<long double>(n)));
      while (r > 0 && (r > 0xFFFFFFFFull || r * r > n)) --r;
      while (r < 0xFFFFFFFFull && (r + 1) * (r + 1) <= n) ++r;
      ASSERT_EQ(floor_sqrt(n), r) << n;
    }
  }
}

TEST(FixedMath, NormalizeRetailQ31) {
  using V = std::array<std::int32_t, 3>;
  struct Case {
    V in;
    std::int32_t bias;
    V out;
    V written_back;  // the input after large components were halved
  };
  const Case cases[] = {
      {{0, 0, 0}, 1, {0, 0, 0}, {0, 0, 0}},
      {{0, 0, 0}, 0, {kMax, kMax, kMax}, {0, 0, 0}},  // no length at all: every component saturates
      {{1, 0, 0}, 1, {1 << 30, 0, 0}, {1, 0, 0}},
      {{1, 0, 0}, 0, {kMax, 0, 0}, {1, 0, 0}},  // a component as long as the vector saturates
      {{-3, 4, 0}, 0, {-1288490188, 1717986918, 0}, {-3, 4, 0}},
      {{60000, 0, 0}, 1, {2147340491, 0, 0}, {15000, 0, 0}},  // halved twice
      // Sums of squares from 2^30 up take the retail root's 65535.
      {{19000, 19000, 19000}, 1, {622592000, 622592000, 622592000}, {19000, 19000, 19000}},
      // Halving rounds toward minus infinity, so -26755 remains: its magnitude
      // is the length, and against a positive length it saturates to -1.
      {{-53509, 0, 0}, 0, {-1, 0, 0}, {-26755, 0, 0}},
      // Three such components overflow the 32-bit sum, which the root takes as 0.
      {{-53509, -53509, -53509}, 1, {-1, -1, -1}, {-26755, -26755, -26755}},
  };
  for (const Case& c : cases) {
    V v = c.in;
    EXPECT_EQ(normalize_retail_q31(v, c.bias), c.out) << c.in[0] << " " << c.in[1] << " " << c.in[2] << " " << c.bias;
    EXPECT_EQ(v, c.written_back) << c.in[0];
  }
}

TEST(FixedMath, Q31RatioTruncatesAsTheLongDivisionForEveryLength) {
  // The long division the ratio stands for, with the length's magnitude
  // above the component's.
  const auto reference = [](std::int32_t c, std::int32_t a) {
    return static_cast<std::int32_t>(std::int64_t{c} * (std::int64_t{1} << 31) / a);
  };
  std::uint32_t seed = 0x9E3779B9u;
  const auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed;
  };
  // Every length a normalisation can have (the root's 0 to 65535 plus a bias
  // of 1), each against the components at its edges, those whose quotient
  // is whole (the odd part of the length times a few) and a few drawn ones.
  for (std::int32_t a = 1; a <= 65536; ++a) {
    const std::int32_t odd = a >> std::countr_zero(static_cast<std::uint32_t>(a));
    const std::int32_t picks[] = {0,         1,         a - 1,     a / 2,     a / 3,     (a / 3) * 2,
                                  odd,       odd * 2,   odd * 3,   static_cast<std::int32_t>(next() % a),
                                  static_cast<std::int32_t>(next() % a), static_cast<std::int32_t>(next() % a)};
    for (const std::int32_t pick : picks) {
      if (pick >= a) continue;
      ASSERT_EQ(q31_ratio(pick, a), reference(pick, a)) << pick << " / " << a;
      ASSERT_EQ(q31_ratio(-pick, a), reference(-pick, a)) << -pick << " / " << a;
    }
  }
  // Lengths past the double's reach and negative ones divide as before.
  const std::array<std::int32_t, 2> pairs[] = {{65536, 65537},  {-65536, 65537}, {kMax - 1, kMax},
                                               {kMin + 1, kMax}, {5, -7},        {-100, -101},
                                               {kMax - 1, kMin}, {3, 100000}};
  for (const auto& [c, a] : pairs) EXPECT_EQ(q31_ratio(c, a), reference(c, a)) << c << " / " << a;
  // Constant evaluation takes the long division itself.
  static_assert(q31_ratio(-3, 5) == -1288490188 && q31_ratio(32767, 65536) == 1073709056);
}

}  // namespace
}  // namespace qel_formats::fixed_math::fixed_math_test
