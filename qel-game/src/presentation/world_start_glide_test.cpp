#include "qel_game/presentation/world_start_glide.hpp"

#include <gtest/gtest.h>

namespace qel_game::world_start_glide::world_start_glide_test {
namespace {

std::uint64_t raw(std::uint16_t x, std::uint16_t y, std::uint16_t z) {
  return std::uint64_t{x} | std::uint64_t{y} << 16 | std::uint64_t{z} << 32;
}

TEST(WorldStartGlide, ArrivesOnlyWhenHeightAndDepthAreBothNear) {
  struct Case {
    std::array<std::uint16_t, 3> eye;
    std::array<std::uint16_t, 3> target;
    bool arrived;
  };
  const Case cases[] = {
      {{0, 1300, 1000}, {0, 1000, 1000}, true},      // 300 above: near enough
      {{0, 1301, 1000}, {0, 1000, 1000}, false},     // 301 above: moves
      {{0, 1000, 700}, {0, 1000, 1000}, true},       // 300 behind
      {{0, 1000, 699}, {0, 1000, 1000}, false},      // 301 behind
      {{0, 1000, 1000}, {30000, 1000, 1000}, true},  // x alone never holds the glide
      {{0, 65500, 1000}, {0, 100, 1000}, true},      // 136 the short way round the wrap
      {{0, 100, 1000}, {0, 65000, 1000}, false},     // 636 below, the short way round
  };
  for (const Case& c : cases) {
    WorldStartGlide glide{c.eye, 0};
    EXPECT_EQ(glide.visit(raw(c.target[0], c.target[1], c.target[2]), 20'000), c.arrived)
        << c.eye[1] << "," << c.eye[2] << " -> " << c.target[1] << "," << c.target[2];
    if (c.arrived) {
      EXPECT_EQ(glide.eye, c.eye);
    }
  }
}

TEST(WorldStartGlide, ClosesAShareOfTheDistancePerFrameAndKeepsX) {
  // (d x frame x 2^14) >> 31 of a 64-bit product, floored: 20 ms closes 45 of 301, a
  // capped 125 ms frame 11250 of 40000 (as much as 125 ms, not 200 ms), and a negative
  // distance rounds away from zero.
  struct Case {
    std::int32_t dy;
    std::uint32_t frame_us;
    std::int32_t moved;
  };
  for (const Case& c : {Case{301, 20'000, 45}, Case{-301, 20'000, -46}, Case{20'000, 125'000, 19'073},
                        Case{20'000, 200'000, 19'073}, Case{20'000, 0, 0}}) {
    WorldStartGlide glide{{7, 30'000, 5'000}, 0};
    const auto target_y = static_cast<std::uint16_t>(30'000 + c.dy);
    EXPECT_FALSE(glide.visit(raw(40'000, target_y, 5'000), c.frame_us));
    EXPECT_EQ(static_cast<std::int32_t>(glide.eye[1]) - 30'000, c.moved) << c.dy << " " << c.frame_us;
    EXPECT_EQ(glide.eye[2], 5'000);
    EXPECT_EQ(glide.eye[0], 7);
  }
}

TEST(WorldStartGlide, ReachesTheCraftInAFewFrames) {
  WorldStartGlide glide{{100, 2'000, 60'000}, 0};  // 1,000 above, 6,536 behind (across the wrap)
  const std::uint64_t craft = raw(100, 1'000, 1'000);
  int frames = 1;
  while (!glide.visit(craft, 20'000)) ++frames;
  EXPECT_EQ(frames, 20);
  EXPECT_EQ(glide.eye_raw() & 0xffff, 100u);
}

TEST(WorldStartGlide, EyeRawPacksXYZWithoutSpillingTheHeight) {
  // A height word with its top bit set must stay in bits 16-31.
  EXPECT_EQ((WorldStartGlide{{0x4D00, 0xFE0C, 0x3A00}, 0}.eye_raw()), 0x3A00FE0C4D00u);
}

}  // namespace
}  // namespace qel_game::world_start_glide::world_start_glide_test
