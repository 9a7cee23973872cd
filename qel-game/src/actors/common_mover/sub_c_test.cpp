/*
 * Checks the lift step against a table of worked frames, then its frame-time limit, its zero
 * ranges and the surface sampler. Most expectations follow from one tuning at 20 ms, so a change
 * to the rounding, the cap or the order of lift and damping shows up as a changed number.
 */
#include "qel_game/actors/common_mover/sub_c.hpp"

#include <gtest/gtest.h>

#include "testkit/terrain_grid.hpp"

namespace qel_game::common_mover::sub_c::sub_c_test {
namespace {

// The player craft's default tuning.
constexpr SubCLiftDescriptor CRAFT = {.base_clearance_raw = 150,
                                      .lift_range_raw = 125,
                                      .strength_raw = 0x900000,
                                      .near_boost_range_raw = 100,
                                      .damping_range_raw = 200,
                                      .surface_mode_raw = 1,
                                      .offset_sample_raw = 1};
// Just under 1 in Q31, so projections lose a fraction: an impulse of 200 raises the velocity by
// 199, and 17 raises it by 16.
constexpr Q31Axis UP = {0, 32766 * 65536, 0};

// The table fills this by position, so the order of the fields matters. The outcome lists final
// gap, position correction, lift and removed velocity, in that order.
struct LiftCase {
  const char* what;
  SurfaceKind kind;
  std::int16_t surface, terrain, y, vy;
  std::int16_t y_after, vy_after;
  SubCLiftOutcome outcome;
};

// At 20 ms the strength gives 87 per frame: 174 with the near boost at gap 0.
constexpr LiftCase LIFT_CASES[] = {
    {"sunk into bare ground: back on the clearance level, lifted and its fall stopped",
     SurfaceKind::BareTerrain,
     0,
     0,
     100,
     -500,
     150,
     0,
     {0, 50, 174, -327}},
    {"floating below the clearance over deep water: no push-back, the lift is capped",
     SurfaceKind::WaterAware,
     0,
     -1000,
     50,
     0,
     50,
     199,
     {-100, 0, 200, 0}},
    {"over shallow water below the ground's clearance: pushed up to it",
     SurfaceKind::WaterAware,
     0,
     -100,
     -20,
     0,
     50,
     199,
     {-100, 70, 200, 0}},
    {"inside the lift range but not the near boost: a rising body keeps rising",
     SurfaceKind::BareTerrain,
     0,
     0,
     250,
     300,
     250,
     316,
     {100, 0, 17, 0}},
    {"above every range: nothing happens", SurfaceKind::BareTerrain, 0, 0, 500, -300, 500, -300, {350, 0, 0, 0}},
};

TEST(SubCLift, Cases) {
  for (const LiftCase& c : LIFT_CASES) {
    std::int16_t y = c.y;
    // The 7 and -7 lie across the up axis and must come through unchanged, which shows that lift
    // and damping act along the axis alone.
    RawVelocity v = {7, c.vy, -7};
    const SubCLiftOutcome out =
        apply_sub_c_lift_raw(CRAFT, y, v, 20000, surface_sample_word(c.kind, c.surface, c.terrain), UP);
    EXPECT_EQ(out, c.outcome) << c.what;
    EXPECT_EQ(y, c.y_after) << c.what;
    EXPECT_EQ(v, (RawVelocity{7, c.vy_after, -7})) << c.what;
  }
}

// The weak strength keeps the results below the cap of 200: 125 ms gives 3, doubled to 6 by the
// boost at gap 0, and 20 ms gives 0. With the craft's strength the cap would make the two long
// frames equal even without the time limit.
TEST(SubCLift, ALongFrameLiftsNoMoreThanTheLongestStep) {
  const SubCLiftDescriptor weak = {.base_clearance_raw = 150,
                                   .lift_range_raw = 125,
                                   .strength_raw = 0x10000,
                                   .near_boost_range_raw = 100,
                                   .damping_range_raw = 0};
  const auto lift = [&](std::uint32_t elapsed) {
    std::int16_t y = 150;
    RawVelocity v{};
    return apply_sub_c_lift_raw(weak, y, v, elapsed, surface_sample_word(SurfaceKind::BareTerrain, 0, 0), UP)
        .lift_impulse_raw;
  };
  EXPECT_EQ(lift(1'000'000), lift(125'000));
  EXPECT_LT(lift(20'000), lift(125'000));
}

// A negative gap is less than a range of 0, so the comparison alone would let the division
// through; the separate test for 0 has to stop it.
TEST(SubCLift, ZeroRangesGiveNoLiftInsteadOfDividing) {
  SubCLiftDescriptor broken = CRAFT;
  broken.lift_range_raw = 0;
  broken.near_boost_range_raw = 0;
  std::int16_t y = 50;
  RawVelocity v{};
  // Floating 100 below the clearance level: the gap is negative, below both ranges.
  const SubCLiftOutcome out =
      apply_sub_c_lift_raw(broken, y, v, 20000, surface_sample_word(SurfaceKind::WaterAware, 0, -1000), UP);
  EXPECT_EQ(out.lift_impulse_raw, 0);
  EXPECT_EQ(v, (RawVelocity{0, 0, 0}));

  // The deep water left y at 50 and the velocity at 0, so this second call starts from the same
  // state.
  broken.lift_range_raw = 125;  // only the near boost is missing
  const SubCLiftOutcome boosted =
      apply_sub_c_lift_raw(broken, y, v, 20000, surface_sample_word(SurfaceKind::WaterAware, 0, -1000), UP);
  // (125 + 100) × 87 / 125 = 156, under the cap. With the boost it would be 156 + 312, cut to 200.
  EXPECT_EQ(boosted.lift_impulse_raw, 156);
}

TEST(SubCLift, WorldSurfaceSampleModes) {
  testkit::TerrainSpec blueprint = testkit::flat_terrain(-4, 0);  // ground at -128 under a sea at 0
  const auto grid = testkit::terrain_grid(blueprint);
  EXPECT_EQ(sample_sub_c_world_surface(grid, 0x1234, 0x5678, 0, 2),
            surface_sample_word(SurfaceKind::BareTerrain, -128, -128));
  EXPECT_EQ(sample_sub_c_world_surface(grid, 0x1234, 0x5678, 0, 0),
            surface_sample_word(SurfaceKind::WaterAware, 0, -128));
  // The expected height comes from the wave function itself, so this checks which arguments the
  // sampler passes on and how it packs the result, not the shape of the waves.
  const std::int16_t waves = qel_formats::terrain::wave_surface_raw(0x1234, 0x5678, 77, 0, -128);
  EXPECT_EQ(sample_sub_c_world_surface(grid, 0x1234, 0x5678, 77, 1),
            surface_sample_word(SurfaceKind::WaterAware, waves, -128));

  // Over land the sea lies lower: the ground is the surface, still water-aware.
  const auto land = testkit::terrain_grid(testkit::flat_terrain(3, 0));
  EXPECT_EQ(sample_sub_c_world_surface(land, 0, 0, 0, 0), surface_sample_word(SurfaceKind::WaterAware, 96, 96));
}

}  // namespace
}  // namespace qel_game::common_mover::sub_c::sub_c_test
