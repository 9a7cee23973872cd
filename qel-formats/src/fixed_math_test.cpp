#include "qel_formats/fixed_math.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace qel_formats::fixed_math {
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

TEST(FixedMath, RawFromWorldRoundsHalfAwayFromZero) {
  EXPECT_EQ(raw_from_world(1.0f), 256);
  EXPECT_EQ(raw_from_world(0.5f / 256.0f), 1);
  EXPECT_EQ(raw_from_world(-0.5f / 256.0f), -1);
  EXPECT_EQ(raw_from_world(1e30f), kMax);
  EXPECT_EQ(raw_from_world(std::numeric_limits<float>::quiet_NaN()), 0);
}

}  // namespace
}  // namespace qel_formats::fixed_math
