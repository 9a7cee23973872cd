/*
 * Checks the probe modes, both attitude planners and the float rotation against a fake terrain
 * whose heights, waves and sea each test sets. The basis of zero angles is shared by the planner
 * tests, so their expected turns follow from the terrain alone and can be worked out by hand.
 * Request fields left out keep their defaults, which matters where no elapsed time is given:
 * nothing turns then.
 */
#include "qel_game/families/common/common_mover/type9_attitude.hpp"

#include <gtest/gtest.h>

#include "testkit/fake_terrain.hpp"

namespace qel_game::common_mover::type9_attitude::type9_attitude_test {

constexpr std::int32_t UNIT = 0x7FFF0000;  // a basis component of 1, as the angle words build it

// An upright body at zero angles: lateral (0, 0, −1), up (0, 1, 0), forward (1, 0, 0).
const Type9BodyBasis kUpright = hover::HoverBasis::from_angle_words(0, 0, 0);

// Ground, sea, waves and cell each give a different height (40, 100, 107, −64), so a result shows
// which source the probe used.
TEST(ProbeSurface, ModesOfTheProbe) {
  testkit::FakeTerrain terrain;
  terrain.sea_level = 100;
  terrain.height = [](std::uint16_t, std::uint16_t) -> std::int16_t { return 40; };
  // The fake wave adds its phase to the sea level, so the sampler's parameter of 7 must arrive
  // intact to give 107.
  terrain.wave = [](std::uint16_t, std::uint16_t, std::uint32_t phase, std::int16_t sea, std::int16_t) {
    return static_cast<std::int16_t>(sea + static_cast<std::int16_t>(phase));
  };
  terrain.cell_at(0x1200, 0x3400)[0] = static_cast<std::uint8_t>(-2);  // −64 raw, below the sea
  struct Case {
    const char* name;
    std::uint32_t flags;
    bool water, wave;
    std::int16_t height;
  };
  const Case kCases[] = {
      {"bilinear, dry", BILINEAR_PROBE_FLAG, false, false, 40},
      {"bilinear, never below the sea", BILINEAR_PROBE_FLAG, true, false, 100},
      {"bilinear, the waves", BILINEAR_PROBE_FLAG, true, true, 107},
      {"whole cell may lie below the sea", 0, false, false, -64},
      {"whole cell with water, no waves in this mode", 0, true, true, 100},
  };
  for (const auto& c : kCases) {
    const ProbeSurfaceSampler sampler{terrain, c.flags, 7, c.water, c.wave};
    // The low bytes are 0xff, so a probe that rounded to the nearest cell instead of dropping them
    // would miss the cell set above.
    EXPECT_EQ(sample_probe_surface_raw(sampler, 0x12ff, 0x34ff), c.height) << c.name;
  }
}

TEST(TerrainAttitude, ProbesWrapBehindTheBody) {
  testkit::FakeTerrain terrain;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> probed;
  terrain.height = [&](std::uint16_t x, std::uint16_t z) -> std::int16_t {
    probed.emplace_back(x, z);
    return 0;
  };
  // The sea lies below the ground, so the centre height is the ground's 0 and not the sea's level.
  terrain.sea_level = -1000;
  const auto plan = plan_type9_terrain_attitude_raw({.terrain = terrain,
                                                     .lateral = kUpright.lateral,
                                                     .forward = kUpright.forward,
                                                     .probe_flags = BILINEAR_PROBE_FLAG,
                                                     .x_raw = 100,
                                                     .z_raw = 5000});
  // x = 100 less 128 wraps to 65508, while z = 5000 goes plainly to 4872.
  const std::vector<std::pair<std::uint16_t, std::uint16_t>> expected = {
      {100, 5000}, {65508, 4872}, {65508, 5000}, {100, 4872}};  // centre, then s0, s1, s2
  // The order is compared too: the centre is sampled before the probes, and the braced list in the
  // sampler is evaluated from left to right.
  EXPECT_EQ(probed, expected);
  EXPECT_EQ(plan.centre_surface_raw, 0);
}

struct AttitudeCase {
  const char* name;
  std::uint16_t pitch, roll;
  std::uint32_t clamp_flags;
  std::uint16_t new_pitch, new_roll;
};

TEST(TerrainAttitude, ClampFlagHoldsBothWordsWithinALimit) {
  testkit::FakeTerrain terrain;  // flat: no error, the words stay unless clamped
  const AttitudeCase kCases[] = {
      {"clamped up", 7000, 7000, ATTITUDE_CLAMP_FLAG, 6144, 6144},
      {"clamped down", static_cast<std::uint16_t>(-7000), static_cast<std::uint16_t>(-7000), ATTITUDE_CLAMP_FLAG,
       static_cast<std::uint16_t>(-6144), static_cast<std::uint16_t>(-6144)},
      {"free without the flag", 7000, static_cast<std::uint16_t>(-7000), 0, 7000, static_cast<std::uint16_t>(-7000)},
  };
  // With both errors 0 the turn is 0 although time passes, so a changed word can only come from
  // the clamp.
  for (const auto& c : kCases) {
    const auto plan = plan_type9_terrain_attitude_raw({.terrain = terrain,
                                                       .lateral = kUpright.lateral,
                                                       .forward = kUpright.forward,
                                                       .clamp_flags = c.clamp_flags,
                                                       .elapsed_micros = 20000,
                                                       .pitch_raw = c.pitch,
                                                       .roll_raw = c.roll});
    EXPECT_EQ(plan.pitch_raw, c.new_pitch) << c.name;
    EXPECT_EQ(plan.roll_raw, c.new_roll) << c.name;
  }
}

TEST(TerrainAttitude, SlopeTiltsFasterNearTheGround) {
  // The ground rises by 64 raw units per raw unit of x... measured behind the
  // body: s2 − s1 = 128 × 2 = 256 with a slope of 2 per raw x.
  testkit::FakeTerrain terrain;
  // At x = 1000 the height is 2000, and 128 behind it, at 872, it is 1744. The mask keeps heights
  // at 8190 or less, within 16 bits.
  terrain.height = [](std::uint16_t x, std::uint16_t) { return static_cast<std::int16_t>((x & 0xfff) * 2); };
  // Far below the ground, so the sea never replaces the centre height from which the clearance is
  // measured.
  terrain.sea_level = -30000;
  const auto plan_at = [&](std::int16_t y) {
    return plan_type9_terrain_attitude_raw({.terrain = terrain,
                                            .lateral = kUpright.lateral,
                                            .forward = kUpright.forward,
                                            .probe_flags = BILINEAR_PROBE_FLAG,
                                            .elapsed_micros = 20000,
                                            .x_raw = 1000,
                                            .y_raw = y,
                                            .z_raw = 1000});
  };
  // P = (256 × (UNIT >> 19)) >> 12 = 255; step 625; near: (255 × 625) << 8 >> 15 = 1245.
  const auto near = plan_at(2000 + 256);
  // The clearance is 2256 − 2000 − 0 = 256, the last value that counts as near.
  EXPECT_EQ(near.response_scale, 256u);
  EXPECT_EQ(near.probes, (std::array<std::int16_t, 3>{1744, 1744, 2000}));
  EXPECT_EQ(near.pitch_raw, static_cast<std::uint16_t>(-1245));
  // The two probes that differ only in z have equal heights, and the upright lateral axis has no x
  // part for the other difference to act on.
  EXPECT_EQ(near.roll_raw, 0) << "the slope runs along the body";
  // One raw unit higher the clearance is 257 and the slower response applies: (159375 << 6) >> 15
  // = 311.
  const auto far = plan_at(2000 + 257);
  EXPECT_EQ(far.response_scale, 64u);
  EXPECT_EQ(far.pitch_raw, static_cast<std::uint16_t>(-311));
  (void)UNIT;
}

TEST(DyingAttitude, UprightBodyKeepsRollingAndALyingOneSettles) {
  testkit::FakeTerrain terrain;  // flat ground
  const auto plan_for = [&](std::int32_t up_y) {
    return plan_common_dying_terrain_attitude_raw({.terrain = terrain,
                                                   .lateral = kUpright.lateral,
                                                   .forward = kUpright.forward,
                                                   .up_y = up_y,
                                                   .elapsed_micros = 20000});
  };
  // On flat ground the plain roll error would be 0; the −40 comes wholly from the push given to an
  // upright body.
  const auto upright = plan_for(kUpright.up[1]);
  EXPECT_EQ(upright.roll_error, -40);
  EXPECT_EQ(upright.pitch_error, 0);
  // −25000 / 128 is −195.3, which the shift floors to −196.
  EXPECT_EQ(upright.roll_raw, static_cast<std::uint16_t>((625 * -40) >> 7));
  // Only the sign of `up_y` changes and the axes stay upright, so this isolates the condition that
  // turns the push off.
  const auto lying = plan_for(-kUpright.up[1]);
  EXPECT_EQ(lying.roll_error, 0);
  EXPECT_EQ(lying.roll_raw, 0);
}

TEST(BodyBasis, WorldFromModelRowsTakeOneComponentOfEachAxis) {
  // All nonzero components are powers of two, so the floats are exact and can be compared for
  // equality: 1 << 30 is 0.5, 2 << 28 is 0.25 and INT32_MIN is −1.
  Type9BodyBasis basis;
  basis.lateral = {1 << 30, 2 << 28, -(1 << 29)};
  basis.up = {0, INT32_MIN, 1 << 27};
  basis.forward = {-(1 << 30), 0, 1 << 26};
  // Row 0 takes the first component of lateral, up and forward: 0.5, 0 and −0.5. A transposed
  // result would start 0.5, 0.25, −0.25.
  const std::array<float, 9> expected = {0.5f, 0.0f, -0.5f, 0.25f, -1.0f, 0.0f, -0.25f, 0.0625f, 0.03125f};
  EXPECT_EQ(orientation_world_from_model(basis), expected);
}

}  // namespace qel_game::common_mover::type9_attitude::type9_attitude_test
