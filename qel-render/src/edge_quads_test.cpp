#include "qel_render/edge_quads.hpp"

#include <gtest/gtest.h>

namespace qel_render::edge_quads::edge_quads_test {
namespace {

constexpr std::array<float, 9> kIdentityBasis{1, 0, 0, 0, 1, 0, 0, 0, 1};

ScreenIntrinsics intrinsics(std::uint32_t effect = 0, std::uint32_t phase = 0) {
  ScreenIntrinsics s;
  s.effect_enabled = effect;
  s.effect_phase = phase;
  s.logical_size = {320, 240};
  s.focal_x = 100.0f;
  s.focal_y = 100.0f;
  s.center_x = 160.0f;
  s.center_y = 120.0f;
  s.near = 0.25f;
  s.far = 400.0f;
  return s;
}

TEST(EdgeQuads, EndpointsProjectAndTheNearestAreDropped) {
  const ScreenIntrinsics s = intrinsics();
  const std::array<float, 3> camera{10.0f, 2.0f, 30.0f};
  const auto at = [&](float x, float y, float z, std::uint32_t a = 0, std::uint8_t b = 0) {
    return s.project({camera[0] + x, camera[1] + y, camera[2] + z}, camera, kIdentityBasis, a, b);
  };
  EXPECT_EQ(at(1.005f, 0.5f, -2.0f), (EdgeScreenPoint{210, 95, 512}));
  EXPECT_EQ(at(-1.005f, -0.5f, -2.0f), (EdgeScreenPoint{109, 145, 512}));
  EXPECT_EQ(at(0.0f, 0.0f, -64.0f / 256), (EdgeScreenPoint{160, 120, 64}));
  EXPECT_EQ(at(0.0f, 0.0f, -63.0f / 256), std::nullopt);
  EXPECT_EQ(at(0.0f, 0.0f, 3.0f), std::nullopt);  // behind

  // Far off to the side: kinds (2, 2) keep the exact value, other kinds are halved.
  EXPECT_EQ(at(100.0f, 0.0f, -0.5f, 2, 2), (EdgeScreenPoint{20160, 120, 128}));
  EXPECT_EQ(at(100.0f, 0.0f, -0.5f, 2, 1), (EdgeScreenPoint{5040, 30, 128}));
  EXPECT_EQ(at(100.0f, 0.0f, -0.5f, 1, 2), (EdgeScreenPoint{5040, 30, 128}));
}

TEST(EdgeQuads, TheUnderwaterWobbleMovesEvenTheExactKinds) {
  // Phase 0 at (0, 0): the angle is 0, cos 32767 gives x + 1 and sin 0 gives y + 0.
  ScreenIntrinsics s = intrinsics(1, 0);
  s.center_x = 0.0f;
  s.center_y = 0.0f;
  const std::array<float, 3> origin{};
  EXPECT_EQ(s.project({0.0f, 0.0f, -1.0f}, origin, kIdentityBasis, 2, 2), (EdgeScreenPoint{1, 0, 256}));
  // Phase 32 is a quarter turn: the step moves to y.
  s.effect_phase = 32;
  EXPECT_EQ(s.project({0.0f, 0.0f, -1.0f}, origin, kIdentityBasis, 0, 0), (EdgeScreenPoint{0, 1, 256}));
  // Only bit 0 turns the wobble on, but any value stops (2, 2) from staying exact.
  s.effect_enabled = 2;
  EXPECT_EQ(s.project({100.0f, 0.0f, -0.5f}, origin, kIdentityBasis, 2, 2), (EdgeScreenPoint{5000, 0, 128}));
}

std::uint32_t corner(std::int16_t x, std::int16_t y) {
  return static_cast<std::uint16_t>(x) | std::uint32_t{static_cast<std::uint16_t>(y)} << 16;
}

TEST(EdgeQuads, QuadsSurviveWhenTheyCanReachTheScreen) {
  struct Case {
    std::array<std::uint32_t, 4> corners;
    bool survives;
  };
  const Case kCases[] = {
      {{corner(10, 10), corner(20, 10), corner(20, 20), corner(10, 20)}, true},
      // All left of the screen, y inside.
      {{corner(-5, 10), corner(-1, 10), corner(-1, 20), corner(-30000, 20)}, false},
      // Left and right but none inside in x: the quad spans the screen.
      {{corner(-5, 10), corner(400, 10), corner(400, 20), corner(-5, 20)}, true},
      // Right edge is outside (x = width).
      {{corner(320, 10), corner(330, 10), corner(330, 20), corner(320, 20)}, false},
      // One corner inside is enough.
      {{corner(319, 239), corner(500, 300), corner(600, 400), corner(500, 400)}, true},
      // Above and below, x inside.
      {{corner(10, -1), corner(20, 240), corner(20, 240), corner(10, -1)}, true},
      // All above.
      {{corner(10, -1), corner(20, -1), corner(20, -100), corner(10, -100)}, false},
      // Spanning in y but off to the left.
      {{corner(-1, -1), corner(-2, 500), corner(-2, 500), corner(-1, -1)}, false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(quad_survives_outcode_lut(c.corners, 320, 240), c.survives)
        << static_cast<std::int16_t>(c.corners[0] & 0xFFFF) << "," << static_cast<std::int16_t>(c.corners[0] >> 16);
  }
}

}  // namespace
}  // namespace qel_render::edge_quads::edge_quads_test
