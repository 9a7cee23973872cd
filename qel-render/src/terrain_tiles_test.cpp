#include "qel_render/terrain_tiles.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace qel_render::terrain_tiles::terrain_tiles_test {
namespace {

using Offsets = std::array<std::int8_t, 16>;

TEST(InfectionTerrainAnimation, FirstStepsSeedTheNoiseOnlyOnceTheWobbleHasFaded) {
  InfectionTerrainAnimation a;
  a.advance(0);  // 0 is not below 0: nothing is seeded yet
  EXPECT_EQ(a.amplitude, 0);
  EXPECT_EQ(a.direction, -1);
  EXPECT_EQ(a.noise, (std::array<std::uint16_t, 128>{}));
  EXPECT_EQ(a.offsets, Offsets{});

  a.advance(64);
  EXPECT_EQ(a.direction, 1);
  EXPECT_EQ(a.amplitude, 0);
  EXPECT_EQ(a.phase_a, 1u);
  EXPECT_EQ(a.phase_b, 3u);
  // The noise generator from seed 0, low byte of each value first.
  EXPECT_EQ(a.noise[0], 38);
  EXPECT_EQ(a.noise[1], 7719);
  EXPECT_EQ(a.noise[127], 64902);
  EXPECT_EQ(a.seed, 0xFD864480u);
  EXPECT_EQ(a.noise_byte(2), 7719 & 0xFF);
  EXPECT_EQ(a.noise_byte(3), 7719 >> 8);
  EXPECT_EQ(a.offsets, Offsets{});  // no strength yet
}

TEST(InfectionTerrainAnimation, OffsetsFollowThePhasesAtTheWobblesStrength) {
  struct Case {
    std::int32_t amplitude;
    std::uint32_t phase_a, phase_b;
    Offsets offsets;
  };
  const Case kCases[] = {
      // Below 1,024 there is no strength at all.
      {1023, 0x4000, 0x4000, {}},
      // Full strength at a quarter turn: sx = 31 (from T[4095] = 32767), cx = 0;
      // the second phase at 0 has the same values in its cosine half.
      {65535, 0x4000, 0x0000, {31, -31, 15, -15, 0, 0, 0, 0, 0, 0, 0, 0, 31, -31, 15, -15}},
      // Three quarters: the shift floors to −32, and halving truncates toward
      // zero; only the low 16 bits of a phase are its angle.
      {65535, 0xC000, 0x18000, {-32, 32, -16, 16, 0, 0, 0, 0, 0, 0, 0, 0, -32, 32, -16, 16}},
      // Strength 2 (amplitude 2,048) at an eighth of a turn: sin = cos = 23170.
      {2048, 0x2000, 0x6000, {1, -1, 0, 0, 1, -1, 0, 0, 1, -1, 0, 0, -2, 2, -1, 1}},
  };
  for (const Case& c : kCases) {
    InfectionTerrainAnimation a;
    a.amplitude = c.amplitude;
    a.direction = 1;
    a.phase_a = c.phase_a;
    a.phase_b = c.phase_b;
    a.advance(0);
    EXPECT_EQ(a.offsets, c.offsets) << c.amplitude << " " << c.phase_a << " " << c.phase_b;
  }
}

TEST(InfectionTerrainAnimation, SwellsAndFadesOverAThousandFramesAndReseeds) {
  InfectionTerrainAnimation a;
  a.advance(8000);  // seeds and starts rising
  const auto first_noise = a.noise;
  int frames = 0;
  while (a.direction > 0) {
    a.advance(8000);
    ++frames;
  }
  EXPECT_EQ(frames, 525);  // 125 per frame up to 65,535
  EXPECT_EQ(a.amplitude, 65535);
  frames = 0;
  while (a.direction < 0) {
    a.advance(8000);
    ++frames;
  }
  EXPECT_EQ(frames, 525);
  EXPECT_EQ(a.amplitude, 0);
  EXPECT_NE(a.noise, first_noise);  // the generator carried on from where it was

  // The largest frame step overshoots and is held at the ends.
  InfectionTerrainAnimation big;
  big.direction = 1;
  big.advance(0xFFFFFFFF);
  EXPECT_EQ(big.amplitude, 65535);
  EXPECT_EQ(big.direction, -1);
  EXPECT_EQ(big.phase_a, 0xFFFFFFFFu / 64);
  big.advance(0xFFFFFFFF);
  EXPECT_EQ(big.amplitude, 0);
  EXPECT_EQ(big.phase_a, static_cast<std::uint32_t>(2 * (0xFFFFFFFFull / 64)));
  EXPECT_EQ(big.phase_b, static_cast<std::uint32_t>(2 * (0xFFFFFFFFull / 18)));
}

}  // namespace
}  // namespace qel_render::terrain_tiles::terrain_tiles_test
