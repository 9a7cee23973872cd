/*
 * Runs the prelude on a walker that drives against its record and checks the plan together with
 * the generator's state. Each test changes a few fields of that one input to reach a branch: the
 * turn, the detour, the timer's end, the tracked entity or the refusing sources. The generator is
 * compared before and after because later draws of a frame depend on how many steps the prelude
 * took, so a wrong count matters as much as a wrong value.
 */
#include "qel_game/families/common/common_mover/target_prelude.hpp"

#include <gtest/gtest.h>

#include <string>

#include "qel_core/fatal.hpp"

namespace qel_game::common_mover::target_prelude::target_prelude_test {

using frame_machine::CommonMoverFrameBlock;
using frame_machine::CommonMoverTargetPreludeBlock;
using qel_formats::world_random::WorldRandom;

// A walker with propulsion and terrain following, driving backward (-1)
// while its record drives forward: a direction mismatch.
TargetPreludeInput mismatched(std::uint16_t speed_base, bool animated) {
  TargetPreludeInput in;
  // The target is 3000 away along x and z, beyond the 1536 that keeps a detour by the target. The
  // detour point is therefore taken around the actor: x from 488 to 1511, z from 1000 to 2023.
  in.record = {.target_position_raw = {4000, 100, 4000}, .tracked_entity_handle = 0, .direction = 1};
  in.topology = {.sub_a = true, .sub_b = true, .sub_d = true, .sub_i = animated};
  in.sub_a_descriptor = entity_collision_state::SubAPropulsionDescriptor{100, -50, speed_base};
  in.steering_divisor_raw = 32;
  in.couple_yaw_into_roll_raw = false;
  in.elapsed_micros = 20000;
  // The state has to be readable here, since a missing or unresolved one blocks the prelude when
  // component A is present.
  in.sub_a = {sub_a_state::RESOLVED, 300, -1, 100};
  in.heading_raw = 0x1000;
  in.position_raw = {1000, 50, 1000};
  return in;
}

// The source is passed by value but holds a pointer, so the caller's `WorldRandom` still advances.
CommonMoverTargetPreludePlan plan_of(const TargetPreludeInput& in, TargetPreludeRandom random) {
  auto result = plan_target_prelude(in, random);
  EXPECT_TRUE(result.has_value());
  // The expectation above does not leave the function, so a blocked prelude returns an empty plan
  // here and its error is never dereferenced as a value.
  if (!result) return {};
  EXPECT_TRUE(std::holds_alternative<CommonMoverTargetPreludePlan>(*result));
  return std::get<CommonMoverTargetPreludePlan>(*result);
}

// The number of generator steps between two states.
int steps_between(WorldRandom before, const WorldRandom& after) {
  // `before` is a copy and can be stepped freely. Eight steps are enough for the five draws of the
  // longest case; -1 means that no state matched.
  for (int n = 0; n <= 8; ++n, before.next()) {
    if (before.state == after.state) return n;
  }
  return -1;
}

// Returns the text of the fatal stop that `f` ran into, or an empty string when it ran to its end.
template <class F>
std::string stop_text(F&& f) {
  try {
    f();
  } catch (const qel_core::FatalStop& stop) {
    return stop.what();
  }
  return "";
}

TEST(TargetPrelude, AnAnimatedWalkerTurnsAboutWithoutDrawing) {
  WorldRandom random{12345};
  const auto plan = plan_of(mismatched(300, true), TargetPreludeRandom::reference(random));
  EXPECT_EQ(plan.heading_raw, 0x1000 + 8192);
  EXPECT_EQ(plan.rng_draw_count, 0);
  EXPECT_EQ(random.state, 12345u);
  // The mismatch counts as applied even without a detour, although the record's direction and
  // timer stay as they were.
  EXPECT_TRUE(plan.mismatch_applied);
  EXPECT_EQ(plan.target_state.direction, 1);  // unchanged: no detour
  EXPECT_EQ(plan.target_state.reversal_timer_ms, 0);
}

TEST(TargetPrelude, ADetourDrawsForItsSpeedAndItsPoint) {
  struct Case {
    const char* what;
    std::uint16_t base;
    std::uint32_t elapsed;
    int draws;
  };
  // The third case lasts 1500 ms, the whole detour, so the timer reaches 0 in the frame that set
  // it. The fresh speed then lies between 600 and 600 + 600 × 255 / 2560 = 659.
  const Case cases[] = {
      // base − (r1 >> 23) is below 50 for any draw but 0: the speed is 50 at once.
      {"a base of 10: one draw for the speed, two for the point", 10, 20000, 3},
      // 600 − (r1 >> 23) is at least 89: a second draw sets the speed.
      {"a base of 600: two draws for the speed, two for the point", 600, 20000, 4},
      {"and the detour ends in the same frame: one more for the fresh speed", 600, 1500000, 5},
  };
  for (const auto& c : cases) {
    // Several seeds show that these counts do not hang on the values drawn.
    for (std::uint32_t seed : {1u, 99u, 0xDEADBEEFu}) {
      TargetPreludeInput in = mismatched(c.base, false);
      in.elapsed_micros = c.elapsed;
      WorldRandom random{seed};
      const WorldRandom before = random;
      const auto plan = plan_of(in, TargetPreludeRandom::reference(random));
      EXPECT_EQ(plan.rng_draw_count, c.draws) << c.what;
      // The count in the plan must match the steps the generator really took.
      EXPECT_EQ(steps_between(before, random), c.draws) << c.what;
      EXPECT_EQ(plan.timer_expired, c.elapsed >= 1500000) << c.what;
      EXPECT_EQ(plan.target_state.direction, plan.timer_expired ? 1 : -1) << c.what;
      // The detour's own frame already counts against it.
      EXPECT_EQ(plan.target_state.reversal_timer_ms, plan.timer_expired ? 0 : DETOUR_MS - 20) << c.what;
      EXPECT_EQ(plan.target().at(1), 50) << c.what;  // the detour point lies at the actor's height
      if (c.base == 10) {
        EXPECT_EQ(plan.sub_a_runtime.target_speed_raw, 50) << c.what;
      }
    }
  }
}

TEST(TargetPrelude, ADetourReversesTheSteeringByTheDivisorsStep) {
  WorldRandom random{7};
  TargetPreludeInput in = mismatched(600, false);
  in.couple_yaw_into_roll_raw = true;
  in.roll_raw = 0x100;
  const auto plan = plan_of(in, TargetPreludeRandom::reference(random));
  // 125000 / (32 / 4) = 15625, a quarter of it 3906.
  ASSERT_TRUE(plan.sub_d_reversal_write);
  EXPECT_EQ(plan.sub_d_reversal_write->step_raw, 3906);
  EXPECT_EQ(plan.heading_raw, static_cast<std::uint16_t>(0x1000 - 3906));
  // 256 - 3906 is negative and wraps to 61886 as a 16-bit angle.
  EXPECT_EQ(plan.roll_raw, static_cast<std::uint16_t>(0x100 - 3906));

  // 3 / 4 is 0, which would leave nothing to divide 125000 by, so the divisor is refused.
  in.steering_divisor_raw = 3;  // truncates to a multiple of 4 below 4
  TargetPreludeRandom source = TargetPreludeRandom::reference(random);
  const WorldRandom before = random;
  auto refused = plan_target_prelude(in, source);
  EXPECT_EQ(random.state, before.state);  // refused before the first draw
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), CommonMoverFrameBlock::target_prelude(
                                 CommonMoverTargetPreludeBlock::invalid_sub_d_reversal_divisor(3)));
}

TEST(TargetPrelude, TheTimerCountsWholeMilliseconds) {
  TargetPreludeInput in = mismatched(300, false);
  in.sub_a.drive_scale = -1;
  in.record.direction = -1;  // mid-detour: no mismatch
  in.record.reversal_timer_ms = 1;
  WorldRandom random{3};
  in.elapsed_micros = 999;
  // 999 / 1000 is 0, so a frame shorter than a millisecond takes nothing off the timer.
  EXPECT_EQ(plan_of(in, TargetPreludeRandom::reference(random)).target_state.reversal_timer_ms, 1);
  in.elapsed_micros = 1000;
  const auto plan = plan_of(in, TargetPreludeRandom::reference(random));
  EXPECT_TRUE(plan.timer_expired);
  EXPECT_EQ(plan.target_state.direction, 1);
  EXPECT_EQ(plan.sub_a_runtime.drive_scale, 1);
  // The one draw sets the fresh forward speed; with no mismatch there is no detour point to draw.
  EXPECT_EQ(plan.rng_draw_count, 1);
  // Ending a detour counts once. It would be 2 if a mismatch had been applied in the same frame.
  EXPECT_EQ(plan.direction_propagation_count, 1);
}

TEST(TargetPrelude, ATrackedEntityEndsOrBlocksTheFrameBeforeAnyDraw) {
  struct Case {
    const char* what;
    CommonMoverTrackedTargetLookup lookup;
    std::optional<std::uint32_t> ended_marker;  // none: blocked with UnresolvedTrackedTarget
  };
  using L = CommonMoverTrackedTargetLookup;
  // The dying bit 0x4000 must be known before it is read, and an empty value means gone only when
  // all 32 bits are known. So {0, 0x4000} passes the dying test and still blocks.
  const Case cases[] = {
      {"dying", L::found({0x4001, 0xFFFFFFFF}, {}, {}), 0},
      {"gone: an empty state known whole", L::found({0, 0xFFFFFFFF}, {}, {}), 1},
      {"an empty state not known whole", L::found({0, 0x4000}, {}, {}), std::nullopt},
      {"the dying bit unknown", L::found({1, 0x1}, {}, {}), std::nullopt},
      {"not resolved", L::unresolved(), std::nullopt},
  };
  for (const auto& c : cases) {
    // This input would draw four times if it got past the tracked entity, so an unchanged
    // generator shows that it stopped earlier.
    TargetPreludeInput in = mismatched(600, false);
    in.record.tracked_entity_handle = 77;
    in.lookup = c.lookup;
    WorldRandom random{5};
    TargetPreludeRandom source = TargetPreludeRandom::reference(random);
    const auto result = plan_target_prelude(in, source);
    EXPECT_EQ(random.state, 5u) << c.what;
    if (c.ended_marker) {
      ASSERT_TRUE(result) << c.what;
      const auto* ended = std::get_if<CommonMoverFrameEnded>(&*result);
      ASSERT_NE(ended, nullptr) << c.what;
      EXPECT_EQ(ended->marker, *c.ended_marker) << c.what;
      EXPECT_EQ(ended->tracked_state, c.lookup.state_word) << c.what;
    } else {
      ASSERT_FALSE(result) << c.what;
      EXPECT_EQ(result.error(), CommonMoverFrameBlock::target_prelude(
                                    CommonMoverTargetPreludeBlock::unresolved_tracked_target(77)))
          << c.what;
    }
  }
}

TEST(TargetPrelude, ALiveTrackedEntityIsLedByItsVelocityOutsideADetour) {
  TargetPreludeInput in = mismatched(600, true);
  in.sub_a.drive_scale = 1;  // no mismatch
  in.record.tracked_entity_handle = 9;
  // 20000 µs × 4096 = 2^26.3...: a velocity of 2^10 leads by 2^10 × 81920000 / 2^31 = 39.
  in.lookup = CommonMoverTrackedTargetLookup::found({0x1, 0xFFFFFFFF}, {100, 200, 300}, {1024, 0, -1024});
  WorldRandom random{1};
  auto plan = plan_of(in, TargetPreludeRandom::reference(random));
  EXPECT_TRUE(plan.tracked_target_extrapolated);
  // The shift rounds down, so the lead is not symmetric: 1024 adds 39, while -1024 gives -39.06,
  // floored to -40, and 300 becomes 260.
  EXPECT_EQ(plan.target(), (RawPositionWords{139, 200, 260}));

  // A running timer alone marks a detour here, with the direction still 1, and the record's own
  // target is kept.
  in.record.reversal_timer_ms = 500;
  plan = plan_of(in, TargetPreludeRandom::reference(random));
  EXPECT_FALSE(plan.tracked_target_extrapolated);
  EXPECT_EQ(plan.target(), in.record.target_position_raw);
}

TEST(TargetPrelude, TheDyingMoversStopWhereTheyWouldDraw) {
  const TargetPreludeInput detour = mismatched(600, false);
  const auto run = [](const TargetPreludeInput& in, TargetPreludeRandom random) {
    // The result is dropped on purpose, as only the stop's text is compared.
    return stop_text([&] { (void)plan_target_prelude(in, random); });
  };
  EXPECT_EQ(run(detour, TargetPreludeRandom::dying_retained_kl_mover()), "class12 NULL target cannot enter target RNG");
  EXPECT_EQ(run(detour, TargetPreludeRandom::dying_planned_mover()), "class12 null target cannot enter target RNG");
  // An animated walker's turn draws nothing, so neither stops.
  EXPECT_EQ(run(mismatched(600, true), TargetPreludeRandom::dying_planned_mover()), "");
}

}  // namespace qel_game::common_mover::target_prelude::target_prelude_test
