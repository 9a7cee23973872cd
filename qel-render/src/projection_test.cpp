#include "qel_render/projection.hpp"

#include <gtest/gtest.h>

#include "qel_formats/fixed_math.hpp"

namespace qel_render::projection {
namespace {

TEST(Projection, WobbleStepGivesWholePixelsFromMinusTwoToOne) {
  struct Case {
    std::int16_t v;
    std::int32_t step;
  };
  constexpr Case cases[] = {{32767, 1}, {16384, 1},   {16383, 0},   {0, 0},
                            {-1, -1},   {-16383, -1}, {-16384, -2}, {-32767, -2}};
  for (auto [v, step] : cases) EXPECT_EQ(wobble_step(v), step) << v;
}

TEST(Projection, SurfaceShiftIsTheBitSerialSlant) {
  struct Case {
    std::int32_t d, dy, shift;
  };
  constexpr Case cases[] = {
      // Small offsets give no slant; large ones saturate with the sign of −d ÷ dy.
      {-2, -256, 0},
      {3, -256, 0},
      {1024, -256, 0x7FFFFFFF},
      {-1024, -256, -0x7FFFFFFF},
      {2, 0, -0x7FFFFFFF},
      // 100 ÷ 256 is exact in binary.
      {-400, -256, -0x32000000},
      {400, -256, 0x32000000},
      // The truncating halving of the divisor: 2 ÷ 3 comes out as 0.75.
      {8, 3, -0x60000000},
      // Extreme inputs do not overflow.
      {INT32_MIN, INT32_MIN, -0x20000000},
      {INT32_MAX, 1, -0x7FFFFFFF},
  };
  for (auto [d, dy, shift] : cases) EXPECT_EQ(surface_shift(d, dy), shift) << d << " / " << dy;
}

TEST(Projection, WorldSurfaceProjectionTakesBothHorizontalAxes) {
  // The projection only keeps a reference to the terrain.
  const int stand_in = 0;
  const auto& terrain = *reinterpret_cast<const qel_formats::terrain::TerrainGrid*>(&stand_in);
  const WorldSurfaceProjection p = WorldSurfaceProjection::from_direction(terrain, {1024, -256, -400}, 77);
  EXPECT_EQ(p.terrain, &terrain);
  EXPECT_EQ(p.wave_clock, 77u);
  EXPECT_EQ(p.shift_x, 0x7FFFFFFF);
  EXPECT_EQ(p.shift_z, -0x32000000);
  EXPECT_EQ(p.wave, 1);
}

TEST(Projection, NativeProjectionClipsNearAndClassifiesByOutcode) {
  NativeScreenProjection p;
  p.scale_x = 256;
  p.scale_y = 256;
  p.center_x = 160;
  p.center_y = 120;
  p.clip_width = 320;
  p.clip_height = 240;
  struct Case {
    std::array<std::int32_t, 3> point;
    ProjectedPoint out;
  };
  const Case cases[] = {
      {{0, 0, 63}, {0, 0, 63, OUTCODE_TOO_NEAR}},
      {{0, 0, 64}, {160, 120, 64, 2 | 16}},
      {{64, 32, 128}, {288, 56, 128, 2 | 16}},
      {{-1000, 1000, 256}, {-840, -880, 256, 1 | 8}},
      {{160, -120, 256}, {320, 240, 256, 4 | 32}},
      // Large ratios divide first: (x ÷ z) × scale, and the far point is halved.
      {{1 << 24, 0, 100}, {5242, 0, 100, 4 | 16}},
  };
  for (const auto& c : cases) EXPECT_EQ(p.project(c.point), c.out) << c.point[0] << "," << c.point[1];
}

TEST(Projection, FarPointsAreHalvedByTheirFirstMagnitude) {
  NativeScreenProjection p;
  p.scale_x = 1;
  p.clip_width = 640;
  p.clip_height = 480;
  // 30000 → 15000 → 7500.
  EXPECT_EQ(p.project({30000 * 64, 0, 64}).x, 7500);
  // The control value is halved on its own: −16383 is halved once, to −8192.
  EXPECT_EQ(p.project({-16383 * 64, 0, 64}).x, -8192);
}

TEST(Projection, UnderwaterWobbleMovesByTheTableOfItsPhase) {
  NativeScreenProjection p;
  p.scale_x = 1;
  p.scale_y = 1;
  p.clip_width = 640;
  p.clip_height = 480;
  p.effect_enabled = 1;
  // At (0, 0) the angle is phase × 512: cos and sin pick the step.
  struct Case {
    std::uint32_t phase;
    std::int16_t x, y;
  };
  constexpr Case cases[] = {{0, 1, 0}, {32, 0, 1}, {64, -2, 0}, {96, 0, -2}, {128, 1, 0}};
  for (auto [phase, x, y] : cases) {
    p.effect_phase = phase;
    const ProjectedPoint out = p.project({0, 0, 64});
    EXPECT_EQ(out.x, x) << phase;
    EXPECT_EQ(out.y, y) << phase;
  }
  // x + y advances the angle by 1024 per pixel: (16, 0) with phase 0 is angle 0x4000.
  p.effect_phase = 0;
  const ProjectedPoint moved = p.project({16 * 64, 0, 64});
  EXPECT_EQ(moved.x, 16);
  EXPECT_EQ(moved.y, 1);
}

}  // namespace
}  // namespace qel_render::projection
