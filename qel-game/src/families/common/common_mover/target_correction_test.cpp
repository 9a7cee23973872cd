/*
 * Checks the two target corrections and the normalization against numbers worked out by hand. The
 * correction tests place a target around one actor at (1000, 0, 1000) and then change single
 * fields, so that an expectation turns on one cause. The same input goes through both planners
 * where they part: in the output, in the link angle and in the saved link, which only the
 * secondary takes.
 */
#include "qel_game/families/common/common_mover/target_correction.hpp"

#include <gtest/gtest.h>

namespace qel_game::common_mover::target_correction::target_correction_test {

using Path = CommonMoverTargetCorrectionPath;

// The target stands at the actor's own height, dx and dz away. The sums are cut to 16 bits, so an
// offset above 31767 would wrap to the other side.
TargetCorrectionInput toward(std::int16_t dx, std::int16_t dz) {
  return {.target_raw = {static_cast<std::int16_t>(1000 + dx), 0, static_cast<std::int16_t>(1000 + dz)},
          .entity_present = true,
          .position_raw = {1000, 0, 1000},
          .pitch_direction_q31 = 0,
          .sub_g_runtime_angle_raw = 2000,
          .target_context_available = true};
}

TEST(TargetCorrection, TheFarTestTakesEachAxisAsSixteenBits) {
  struct Case {
    std::int16_t dx, dz;
    Path path;
  };
  // The last case has 3839 on both axes, more than 5400 along the diagonal, and is still near:
  // each axis is held against 3840 by itself, not the distance.
  const Case cases[] = {{3839, 0, Path::Near}, {3840, 0, Path::Far}, {0, -3839, Path::Near},
                        {0, -3840, Path::Far}, {-3839, 3839, Path::Near}};
  for (const auto [dx, dz, path] : cases) {
    const auto plan = plan_primary_target_correction(toward(dx, dz));
    ASSERT_TRUE(plan.correction) << dx << "," << dz;
    EXPECT_EQ(plan.correction->path, path) << dx << "," << dz;
  }
}

TEST(TargetCorrection, PrimaryAndSecondaryDifferInTheirOutputAndClamp) {
  // Far: the link angle decays by a quarter; the primary reports no output,
  // the secondary its fixed 1000.
  auto far = toward(5000, 0);
  const auto primary = plan_primary_target_correction(far);
  EXPECT_EQ(primary.correction->sub_g_runtime_angle_raw, 1500);
  EXPECT_EQ(primary.output_raw, 0);
  EXPECT_EQ(primary.sub_g_runtime_angle_raw, 1500);
  const auto secondary = plan_secondary_target_correction(far, 77, false, 20000);
  EXPECT_EQ(secondary.output_raw, 1000);
  EXPECT_FALSE(secondary.restored_saved_sub_o_link);  // 1000 is not below 20000 / 500
  // A link that is not restored comes out as 0, not as the saved 77.
  EXPECT_EQ(secondary.sub_o_link_raw, 0);

  // Near and straight above: n.y = 500 × 2^31 / 501, a pitch output of
  // (n.y / 2) >> 17 = 8175.
  auto above = toward(0, 0);
  above.target_raw[1] = 500;
  const auto near = plan_primary_target_correction(above);
  EXPECT_EQ(near.correction->path, Path::Near);
  EXPECT_EQ(near.output_raw, 8175);
  EXPECT_EQ(near.correction->output_override_raw, 8175);
  EXPECT_EQ(near.sub_g_runtime_angle_raw, -2087);  // 2000 - 8175 / 2
  above.sub_g_runtime_angle_raw = -3000;
  // The same output would take -3000 to -7087, so the primary stops at -4000.
  EXPECT_EQ(plan_primary_target_correction(above).sub_g_runtime_angle_raw, -4000);
  // The secondary hands a near target's angle back as it came, with no decay and no output taken
  // off.
  EXPECT_EQ(plan_secondary_target_correction(above, 77, false, 20000).correction->sub_g_runtime_angle_raw, -3000);

  // A small output against a long frame brings the saved link back, unless suppressed.
  auto level = toward(100, 0);
  // The target is level with the actor, so the output stays under 20000 / 500 = 40.
  EXPECT_TRUE(plan_secondary_target_correction(level, 77, false, 20000).restored_saved_sub_o_link);
  EXPECT_EQ(plan_secondary_target_correction(level, 77, false, 20000).sub_o_link_raw, 77);
  EXPECT_FALSE(plan_secondary_target_correction(level, 77, true, 20000).restored_saved_sub_o_link);
}

TEST(TargetCorrection, MissingEntityOrContextPlansNoCorrection) {
  auto missing = toward(10, 10);
  missing.entity_present = false;
  EXPECT_EQ(plan_primary_target_correction(missing).correction, std::nullopt);
  auto no_context = toward(10, 10);
  no_context.target_context_available = false;
  const auto plan = plan_secondary_target_correction(no_context, 5, false, 1000000);
  EXPECT_EQ(plan.correction, std::nullopt);
  EXPECT_EQ(plan.output_raw, 1000);
}

TEST(NormalizeRetailQ31, DividesByOneMoreThanTheLength) {
  struct Case {
    std::array<std::int32_t, 3> in, out, scaled;
  };
  // (3, 4, 0) has length 5 and is divided by 6: 3 / 6 gives 2^30, and 4 / 6 of 2^31 is cut to
  // 1431655765.
  const Case cases[] = {
      {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
      {{1, 0, 0}, {1073741824, 0, 0}, {1, 0, 0}},
      {{3, 4, 0}, {1073741824, 1431655765, 0}, {3, 4, 0}},
      // Scaled down until the magnitudes' OR is below 26755: 40000 → 20000.
      {{40000, 0, 0}, {2147376279, 0, 0}, {20000, 0, 0}},
  };
  for (const auto& c : cases) {
    // The call scales its argument in place, so it works on a copy, which is then checked as a
    // second result.
    std::array<std::int32_t, 3> v = c.in;
    EXPECT_EQ(normalize_retail_q31(v), c.out) << c.in[0];
    EXPECT_EQ(v, c.scaled) << c.in[0];
  }
}

}  // namespace qel_game::common_mover::target_correction::target_correction_test
