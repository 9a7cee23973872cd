/*
 * Checks the swimming frame and the runtime's construction against results worked out by hand. The
 * frame tests start from the same seeded swimmer and body, vary height, mode and bindings, and use
 * frames of 20000 microseconds, whose >> 10 is the 19 in the expected values. The construction
 * test instead replays a copy of the random generator next to the real one, so both the values and
 * the number of draws are pinned.
 */
#include "qel_game/families/common/common_mover/sub_f.hpp"

#include <gtest/gtest.h>

#include "testkit/terrain_grid.hpp"

namespace qel_game::common_mover::sub_f::sub_f_test {

using qel_formats::world_random::WorldRandom;
using Kind = SubFSwimmingError::Kind;

constexpr std::int16_t SEA = 500;

// The fixed seed gives each call the same depth and speed, so cases differ only in their bindings
// and in what they set themselves.
SubFSwimmingRuntime swimmer(std::array<std::uint8_t, 6> bindings) {
  WorldRandom random{42};
  return SubFSwimmingRuntime::construct({.depth_base_raw = 100, .depth_range_raw = 50, .base_speed_raw = 200,
                                         .bindings = bindings},
                                        random);
}

// Flags of 1 keep the swimmer active, and the nonzero pitch and roll make both levelling and an
// unwanted write visible.
SubFSwimmingBody at_height(std::int16_t y) {
  return {.flags = 1, .forward_axis_q31 = {0x7FFFFFFF, 0, 0}, .x = 0x4000, .y = y, .z = 0x4000, .pitch_raw = 300,
          .roll_raw = 200};
}

TEST(SubFSwimming, TheSeaLineSeparatesSwimmingFromBeaching) {
  // Ground at 640 everywhere, above the sea at 500: off the water is beached.
  const auto terrain = testkit::terrain_grid(testkit::flat_terrain(20, SEA));
  const SubFSwimmingContext context{terrain, 20000, 64};
  struct Case {
    const char* what;
    std::int16_t y;
    std::int16_t y_after;
    std::int16_t roll_after;
  };
  // A roll_after of 0 is a marker, not an expected roll: such a case only has to differ from the
  // beached value. The first case lies below the ground's 640 too, yet being submerged wins over
  // the floor test.
  const Case cases[] = {
      {"at S - 100: submerged, kept where it is", SEA - 100, SEA - 100, 0},
      {"at S - 99 over land: beached on the ground, on its side", SEA - 99, 640, 16384},
  };
  for (const auto& c : cases) {
    // Binding 0 is needed by the second case, since a beached swimmer without it is refused.
    SubFSwimmingRuntime runtime = swimmer({1, 0, 0, 0, 0, 0});
    SubFSwimmingBody body = at_height(c.y);
    ModelVariableBank bank{};
    ASSERT_TRUE(apply_sub_f_swimming_raw(1, runtime, body, context, bank)) << c.what;
    EXPECT_EQ(body.y, c.y_after) << c.what;
    if (c.roll_after != 0) {
      // The roll decays after the beaching sets it: 16384 - (16384 × 19) / 256.
      EXPECT_EQ(body.roll_raw, 16384 - (16384 * 19 >> 8)) << c.what;
      // The beaching zeroes the pitch after the controller has changed it, and levelling 0 leaves
      // 0.
      EXPECT_EQ(body.pitch_raw, 0) << c.what;
    } else {
      EXPECT_NE(body.roll_raw, 16384 - (16384 * 19 >> 8)) << c.what;
    }
  }
}

TEST(SubFSwimming, RefusesBeforeMovingAnything) {
  const auto terrain = testkit::terrain_grid(testkit::flat_terrain(20, SEA));
  const SubFSwimmingContext context{terrain, 20000, 64};
  struct Case {
    const char* what;
    std::uint8_t mode;
    std::array<std::uint8_t, 6> bindings;
    std::int16_t y;
    SubFSwimmingError error;
  };
  // A height of 0 keeps the first three cases submerged, so the beaching check cannot be what
  // refuses them. The last one has a valid binding 1 and fails only for lack of binding 0.
  const Case cases[] = {
      {"a binding byte of 200 reads as slot -56", 0, {0, 200, 0, 0, 0, 0}, 0,
       SubFSwimmingError::of(Kind::VariableBindingOutsideBank, static_cast<std::uint64_t>(std::int64_t{-56}))},
      {"slot 64 lies outside the bank", 0, {64, 0, 0, 0, 0, 0}, 0,
       SubFSwimmingError::of(Kind::VariableBindingOutsideBank, 64)},
      {"mode 3", 3, {}, 0, SubFSwimmingError::of(Kind::UnsupportedAnimationMode, 3)},
      {"beached without binding 0", 1, {0, 2, 0, 0, 0, 0}, SEA - 99,
       SubFSwimmingError::of(Kind::MissingBeachedAnimationBinding)},
  };
  for (const auto& c : cases) {
    SubFSwimmingRuntime runtime = swimmer(c.bindings);
    // Whole copies are compared afterwards, so a check moved behind the animation or the
    // controller would show up as a changed phase, effort or pitch.
    const SubFSwimmingRuntime runtime_before = runtime;
    SubFSwimmingBody body = at_height(c.y);
    const SubFSwimmingBody body_before = body;
    ModelVariableBank bank{};
    const auto done = apply_sub_f_swimming_raw(c.mode, runtime, body, context, bank);
    ASSERT_FALSE(done) << c.what;
    EXPECT_EQ(done.error(), c.error) << c.what;
    EXPECT_EQ(body, body_before) << c.what;
    EXPECT_EQ(runtime, runtime_before) << c.what;
    EXPECT_EQ(bank, ModelVariableBank{}) << c.what;
  }

  // A dying swimmer only spins and settles, whatever its bindings.
  SubFSwimmingRuntime runtime = swimmer({200, 0, 0, 0, 0, 0});
  SubFSwimmingBody body = at_height(0);
  body.flags = 0x4000;
  ModelVariableBank bank{};
  ASSERT_TRUE(apply_sub_f_swimming_raw(9, runtime, body, context, bank));
  // The roll grows by 19 to 219, and the pitch loses 5700 >> 9 = 11 and ends at 289.
  EXPECT_EQ(body.roll_raw, 200 + (20000 >> 10));
  EXPECT_EQ(body.pitch_raw, 300 - (300 * 19 >> 9));
}

TEST(SubFSwimmingRuntime, DrawsItsDepthAndSpeed) {
  // A base speed of 60 is 50 whenever the second draw's top byte exceeds 10;
  // otherwise a third draw decides.
  for (std::uint32_t seed = 0; seed < 64; ++seed) {
    WorldRandom random{seed * 0x01000193u};
    // The copy is taken before construction, so it yields the same draws in the same order.
    WorldRandom replay = random;
    const auto runtime = SubFSwimmingRuntime::construct({.depth_base_raw = 100, .depth_range_raw = 0x4000,
                                                         .base_speed_raw = 60},
                                                        random);
    const std::uint32_t r1 = replay.next();
    const std::uint32_t r2 = replay.next();
    EXPECT_EQ(runtime.depth_target_raw, 100 + ((0x4000 * static_cast<std::int32_t>(r1 >> 16)) >> 16));
    // A top byte of 10 leaves exactly 50 and goes on to the third draw; 11 leaves 49 and stops at
    // two.
    if (60 - static_cast<std::int32_t>(r2 >> 24) < 50) {
      EXPECT_EQ(runtime.target_speed_raw, 50);
      EXPECT_EQ(random.state, replay.state);
    } else {
      EXPECT_EQ(runtime.target_speed_raw, 60 - static_cast<std::int32_t>(replay.next() >> 24));
      // The call to next() above has already consumed the third draw, so equal states mean that
      // construction took exactly three.
      EXPECT_EQ(random.state, replay.state);
    }
    EXPECT_EQ(runtime.rest_value_raw, 12288);
  }
}

}  // namespace qel_game::common_mover::sub_f::sub_f_test
