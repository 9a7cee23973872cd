#include "qel_render/projection.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "qel_formats/fixed_math.hpp"
#include "qel_formats/terrain.hpp"
#include "testkit/terrain_writer.hpp"

namespace qel_render::projection::projection_test {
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

TEST(Projection, WorldSurfaceProjectionOfATerrainTakesItsLightDirection) {
  testkit::TerrainSpec blueprint;
  blueprint.light_direction(1024, -256, -400);
  const qel_formats::terrain::TerrainGrid terrain{blueprint.cells, blueprint.header};
  const WorldSurfaceProjection p = WorldSurfaceProjection::from_terrain(terrain, 9);
  EXPECT_EQ(p.terrain, &terrain);
  EXPECT_EQ(p.wave_clock, 9u);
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

TEST(Projection, HalvingUsesArithmeticShifts) {
  std::int32_t x = 30000, y = -3;
  halve_into_range(x, y);  // 30000 | 3 = 30003 halves twice to 7500
  EXPECT_EQ(x, 7500);
  EXPECT_EQ(y, -1);
  std::int32_t low_x = 8191, low_y = -8191;
  halve_into_range(low_x, low_y);
  EXPECT_EQ(low_x, 8191);
  EXPECT_EQ(low_y, -8191);
  std::int32_t far_x = INT32_MIN, far_y = 0;
  halve_into_range(far_x, far_y);
  EXPECT_EQ(far_x, INT32_MIN >> 19);
}

TEST(Projection, ParticleCentresProjectWithTheCamera) {
  camera::Camera c;
  c.position = {100.0f, 5.0f, 50.0f};
  c.fov_y = std::numbers::pi_v<float> / 2;  // focal lengths of about 120 pixels on 320 × 240
  c.aspect = 4.0f / 3.0f;
  const auto at = [&](float x, float y, float z) {
    return project_particle_center(c, 320, 240, {c.position[0] + x, c.position[1] + y, c.position[2] + z});
  };
  struct Case {
    camera::Vec3 offset;  // from the camera; it looks along −z
    ParticleScreenPoint out;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case kCases[] = {
      {{0.0f, 0.0f, -10.0f}, {160, 120, 2560, 2 | 16}},
      {{5.05f, 2.45f, -10.0f}, {220, 90, 2560, 2 | 16}},
      {{-5.05f, -2.45f, -10.0f}, {99, 149, 2560, 2 | 16}},  // truncation toward zero
      {{20.05f, -12.05f, -10.0f}, {400, 264, 2560, 4 | 32}},
      {{-20.05f, 12.05f, -10.0f}, {-80, -24, 2560, 1 | 8}},
      // A quarter of a world unit is the nearest point drawn.
      {{0.0f, 0.0f, -64.0f / 256}, {160, 120, 64, 2 | 16}},
      {{0.0f, 0.0f, -63.0f / 256}, {0, 0, 63, OUTCODE_TOO_NEAR}},
      {{0.0f, 0.0f, 5.0f}, {0, 0, -1280, OUTCODE_TOO_NEAR}},
      {{nan, 0.0f, 0.0f}, {0, 0, 0, OUTCODE_TOO_NEAR}},
  };
  for (const Case& k : kCases) {
    EXPECT_EQ(at(k.offset[0], k.offset[1], k.offset[2]), k.out) << k.offset[0] << "," << k.offset[1];
  }

  // A mirrored camera turns x round the centre; a lens shift moves the centre.
  c.mirror = true;
  EXPECT_EQ(at(5.05f, 2.45f, -10.0f).x, 99);
  c.mirror = false;
  c.projection_offset = {0.5f, -0.5f};
  EXPECT_EQ(at(0.0f, 0.0f, -10.0f), (ParticleScreenPoint{80, 60, 2560, 2 | 16}));

  // Turned half a turn the camera looks along +z; far off to the side the
  // point is pulled in by halving.
  c = camera::Camera{};
  c.yaw = std::numbers::pi_v<float>;
  c.fov_y = std::numbers::pi_v<float> / 2;
  c.aspect = 1.0f;
  const ParticleScreenPoint far = project_particle_center(c, 200, 200, {-1000.0f, 0.0f, 0.75f});
  EXPECT_EQ(far.depth, 192);
  EXPECT_EQ(far.y, 100 >> 5);
  EXPECT_GE(far.x, 4096);
  EXPECT_LT(far.x, 8192);
  EXPECT_EQ(far.outcode, 4 | 16);
}

}  // namespace
}  // namespace qel_render::projection::projection_test
