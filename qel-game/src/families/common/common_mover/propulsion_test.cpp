#include "qel_game/families/common/common_mover/propulsion.hpp"

#include <gtest/gtest.h>

#include "qel_formats/fixed_math.hpp"

namespace qel_game::common_mover::propulsion_test {

// Axes of one half, so that a velocity projects to half of itself and a
// push or removal of r moves it by r / 2 (floored), with nothing lost to a
// Q31 that falls short of 1.0.
constexpr std::int32_t HALF_Q31 = 1 << 30;
constexpr Q31Axis X_AXIS = {HALF_Q31, 0, 0};
constexpr Q31Axis Z_AXIS = {0, 0, HALF_Q31};

// At 20 ms the frame factor is 20000 × 2048 = 40960000, so a rate of 5243
// per 2^20 µs gives 100 per frame and one of 2622 gives 50.
constexpr std::uint32_t FRAME = 20000;

TEST(SubBLateral, RemovesWithinTheThresholdEntirelyAndBeyondItOnlyTheCorrection) {
  const std::int32_t l1 = qel_formats::fixed_math::mul_q31(5243, FRAME * 2048);
  const std::int32_t l2 = qel_formats::fixed_math::mul_q31(2622, FRAME * 2048);
  ASSERT_EQ(l1, 100);
  ASSERT_EQ(l2, 50);
  struct Case {
    std::int16_t vx;  // projects to vx / 2
    std::int16_t after;
  };
  // L1 itself goes entirely (100 off the projection, 50 off x); L1 + 1 loses only L2.
  const Case cases[] = {{200, 150}, {-200, -150}, {202, 177}, {-202, -177}, {0, 0}};
  for (const auto [vx, after] : cases) {
    RawVelocity v = {vx, 7, 9};
    apply_sub_b_lateral_raw(5243, 2622, X_AXIS, v, FRAME);
    EXPECT_EQ(v, (RawVelocity{after, 7, 9})) << vx;
  }
}

TEST(SubBLateral, CountsALongFrameAsTheCap) {
  RawVelocity capped = {1000, 0, 0};
  RawVelocity longer = capped;
  apply_sub_b_lateral_raw(100, 100, X_AXIS, capped, 125000);
  apply_sub_b_lateral_raw(100, 100, X_AXIS, longer, 400000);
  EXPECT_EQ(capped, (RawVelocity{995, 0, 0}));  // 11 removed, not the 38 of the whole frame
  EXPECT_EQ(longer, capped);
}

TEST(SubAPropulsion, DrivesTowardTheTargetWithoutOvershooting) {
  struct Case {
    const char* what;
    std::int32_t target, scale;
    std::int16_t vz;  // projects to vz / 2
    bool applied;
    std::int16_t after;
  };
  const Case cases[] = {
      {"no target speed: coasting", 0, 1, 40, false, 40},
      {"far below the target: one acceleration step of 100", 1000, 1, 0, true, 50},
      {"5 below the target: the error is pushed, not the step", 1000, 1, 1990, true, 1992},
      {"backing up: the step points backward (floored)", 1000, -1, 0, true, -51},
      {"above the target: the overspeed rate brakes", 100, 1, 400, true, 374},
  };
  for (const auto& c : cases) {
    RawVelocity v = {0, 0, c.vz};
    // 5243 at a gain of 100 % is 100 per frame; an overspeed rate of -2622 is -50.
    EXPECT_EQ(apply_sub_a_propulsion_raw(5243, -2622, c.target, c.scale, 100, Z_AXIS, v, FRAME), c.applied) << c.what;
    EXPECT_EQ(v[2], c.after) << c.what;
  }
}

}  // namespace qel_game::common_mover::propulsion_test
