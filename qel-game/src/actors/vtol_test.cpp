/*
 * Feeds variations of one cruising request to the planner and checks the results against numbers
 * worked out by hand. The cases cover the arithmetic of pitch, drive and velocity, the edges of
 * the hover band, and requests that are refused.
 */
#include "qel_game/actors/vtol.hpp"

#include <gtest/gtest.h>

namespace qel_game::vtol::vtol_test {
namespace {

// 1500 above the ground, 1100 above the higher probe.
constexpr VtolAttitudeRequest CRUISE = {.pitch_cap = 4000,
                                        .lower_drive_bound = 100,
                                        .upper_drive_bound = 300,
                                        .drive_target = 2000,
                                        .velocity_limit = 500,
                                        .pitch_offset = 10,
                                        .y = 1600,
                                        .half_height = 100,
                                        .probe_heights = {200, 400},
                                        .velocity = {600, 1700, -800}};

TEST(VtolAttitude, FollowsTheTerrain) {
  const VtolAttitudePlan plan = plan_vtol_terrain_derived_attitude_raw(CRUISE);
  EXPECT_EQ(plan.pitch_target, 4000);  // 8 × 1500 - 8000, at the cap
  // The previous pitch is 0, so the step is 4000 / 16 = 250, and the offset of 10 is added after
  // the easing.
  EXPECT_EQ(plan.planned_pitch, 250 + 10);
  EXPECT_EQ(plan.minimum_probe_clearance_raw, 1100);
  // The middle of 100 and 300 is 200, and (2000 - 1100) / 40 = 22.5 truncates to 22.
  EXPECT_EQ(plan.drive, 200 + 22);
  // The limit of 500 holds x and z on both sides, while the climb has its own ceiling of 1500.
  EXPECT_EQ(plan.velocity, (std::array<std::int16_t, 3>{500, 1500, -500}));
  EXPECT_EQ(plan.state, Low);  // 1100 is inside the band: the previous state

  VtolAttitudeRequest inverted = CRUISE;
  inverted.invert = true;
  inverted.previous_pitch = 5;
  EXPECT_EQ(plan_vtol_terrain_derived_attitude_raw(inverted).pitch_target, -4000);
  // The difference is 5 + 4000 = 4005, and a sixteenth of it rounds down to 250.
  EXPECT_EQ(plan_vtol_terrain_derived_attitude_raw(inverted).planned_pitch, 5 - 250 + 10);
  VtolAttitudeRequest eased = CRUISE;
  eased.previous_pitch = 5;
  // 5 - floor((5 - 4000) / 16): the sixteenth rounds toward minus infinity.
  EXPECT_EQ(plan_vtol_terrain_derived_attitude_raw(eased).planned_pitch, 5 + 250 + 10);

  // (-40000 - 1100) / 40 is -1027, which takes the drive to -827, far below the lower bound.
  VtolAttitudeRequest low_target = CRUISE;
  low_target.drive_target = -40000;
  EXPECT_EQ(plan_vtol_terrain_derived_attitude_raw(low_target).drive, 100);  // clamped to the lower bound
}

TEST(VtolAttitude, HoverStateHysteresis) {
  struct Case {
    std::int16_t higher_probe;
    std::int16_t vy;
    std::uint8_t previous, state;
  };
  // The bottom is at 1500: a probe at 350 leaves a clearance of 1150.
  const Case cases[] = {{350, 0, Low, Low},  {350, 0, High, High}, {299, 0, Low, High},   {300, 0, Low, Low},
                        {401, 0, High, Low}, {400, 0, High, High}, {0, -1501, High, Low}, {0, -1500, Low, High}};
  // Clearance is 1500 less the probe: 299 gives 1201 and switches to high, 300 gives 1200 and
  // keeps the state, 401 gives 1099 and switches to low, 400 gives 1100 and keeps it. The last two
  // rows differ by one unit of speed, at the edge of the falling rule.
  for (const Case c : cases) {
    VtolAttitudeRequest r = CRUISE;
    // The other probe stays at 0, so the probe under test is the higher one or equal to it.
    r.probe_heights = {0, c.higher_probe};
    r.velocity[1] = c.vy;
    r.previous_hover_state = c.previous;
    EXPECT_EQ(plan_vtol_terrain_derived_attitude_raw(r).state, c.state) << c.higher_probe << " " << c.vy;
  }
}

TEST(VtolAttitude, InvalidBoundsOrLimit) {
  // One fault per row: crossed bounds, a limit of 0, and a limit one past the 16-bit maximum.
  // Equal bounds are allowed, so the second row is refused for its limit alone.
  for (auto [lower, upper, limit] : {std::tuple{300, 100, 500}, std::tuple{200, 200, 0}, std::tuple{100, 300, 32768}}) {
    VtolAttitudeRequest r = CRUISE;
    r.lower_drive_bound = lower;
    r.upper_drive_bound = upper;
    r.velocity_limit = limit;
    // Comparing with a default plan also shows that no other field was filled in.
    EXPECT_EQ(plan_vtol_terrain_derived_attitude_raw(r), VtolAttitudePlan{}) << lower << " " << upper << " " << limit;
  }
}

}  // namespace
}  // namespace qel_game::vtol::vtol_test
