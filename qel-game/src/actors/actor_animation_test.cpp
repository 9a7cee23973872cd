#include "qel_game/actors/actor_animation.hpp"

#include <gtest/gtest.h>

namespace qel_game::actor_animation::actor_animation_test {
namespace {

ActorAnimationController controller(std::uint8_t frames_per_direction = 4) {
  ActorAnimationController c;
  c.descriptor = {0x48, 0, 0, 0, 0x48, 0, 1, frames_per_direction};
  c.countdown_millis = 0;
  c.reload_millis = 80;
  return c;
}

TEST(ActorAnimation, SectorsAreCentredOnTheEightDirections) {
  struct Case {
    std::uint16_t angle;
    std::uint8_t sector;
  };
  constexpr Case kCases[] = {{0x0000, 6}, {0x0FFF, 6}, {0x1000, 5}, {0x2FFF, 5}, {0x3000, 4}, {0x4FFF, 4},
                             {0x5000, 3}, {0x7000, 2}, {0x8FFF, 2}, {0x9000, 1}, {0xB000, 0}, {0xCFFF, 0},
                             {0xD000, 7}, {0xEFFF, 7}, {0xF000, 6}, {0xFFFF, 6}};
  for (auto [angle, sector] : kCases) EXPECT_EQ(direction_sector(angle), sector) << std::hex << angle;
}

TEST(ActorAnimation, ClockStepsOnlyWhenTheCountdownGoesNegative) {
  auto c = controller();
  // 999 µs are no whole millisecond: the countdown stays at 0, which is not expiry.
  c.advance(999, 0, false);
  EXPECT_EQ(c.phase, 0);
  EXPECT_EQ(c.countdown_millis, 0);
  // The first whole millisecond expires it; the overshoot is dropped.
  c.advance(1999, 0, false);
  EXPECT_EQ(c.phase, 1);
  EXPECT_EQ(c.countdown_millis, 80);
  c.advance(80'000, 0, false);
  EXPECT_EQ(c.phase, 1);
  EXPECT_EQ(c.countdown_millis, 0);
  c.advance(500'000, 0, false);
  EXPECT_EQ(c.phase, 2);
  EXPECT_EQ(c.countdown_millis, 80);
}

TEST(ActorAnimation, PeriodZeroStepsOnEveryWholeMillisecond) {
  auto c = controller();
  c.reload_millis = 0;
  for (std::uint8_t expected : {1, 2, 3, 0, 1}) {
    c.advance(1000, 0, false);
    EXPECT_EQ(c.phase, expected);
  }
}

TEST(ActorAnimation, OneShotStopsOnItsLastFrame) {
  struct Case {
    std::uint8_t special_mode;
    std::uint8_t phase_before;
    std::uint8_t phase_after;
  };
  constexpr Case kCases[] = {{0, 2, 3}, {0, 3, 0}, {1, 2, 3}, {1, 3, 3}, {1, 255, 3}, {1, 0, 1}};
  for (auto [special, before, after] : kCases) {
    auto c = controller();
    c.special_mode = special;
    c.phase = before;
    c.advance(1000, 0, false);
    EXPECT_EQ(c.phase, after) << int(special) << " " << int(before);
  }
}

TEST(ActorAnimation, FrameChoiceAndPrecedence) {
  struct Case {
    std::uint8_t special_mode;
    std::uint8_t forced_stop;
    bool linked;
    std::uint16_t output;
    bool result;
  };
  // Frames per direction 5, phase 2 after the step, heading 0x3000 (sector 4).
  constexpr Case kCases[] = {
      {0, 0, false, 4 * 5 + 2, false},     // directional
      {0, 0, true, 8 * 5 + 2, false},      // linked: the fixed pose
      {0, 1, false, 8 * 5 + 2, true},      // held pose: the caller stops the actor
      {0, 1, true, 8 * 5 + 2, false},      // linked wins over held
      {1, 1, true, 9 * 5 + 2 + 2, false},  // one-shot wins over both
  };
  for (auto [special, forced, linked, output, result] : kCases) {
    auto c = controller(5);
    c.phase = 1;
    c.cached_direction = 7;
    c.special_mode = special;
    c.forced_stop = forced;
    EXPECT_EQ(c.advance(1000, 0x3000, linked), result);
    EXPECT_EQ(c.output, output) << int(special) << int(forced) << linked;
    // Only the directional frame refreshes the cached sector.
    EXPECT_EQ(c.cached_direction, special == 0 && !linked && forced == 0 ? 4 : 7);
  }
}

TEST(ActorAnimation, OutputWrapsInSixteenBitsAndUsesAtMostFrameThree) {
  auto c = controller(255);
  c.special_mode = 1;
  c.phase = 200;  // a counter beyond 3 still draws frame 3
  c.countdown_millis = 100;
  c.advance(0, 0, false);
  EXPECT_EQ(c.output, 9 * 255 + 2 + 3);
  EXPECT_EQ(c.phase, 200);
}

TEST(ActorAnimation, CountdownWrapsInsteadOfOverflowing) {
  auto c = controller();
  c.countdown_millis = -2147483647;
  c.advance(4'000'000'000u, 0, false);  // 4,000,000 ms: the subtraction wraps to a large positive count
  EXPECT_EQ(c.phase, 0);
  EXPECT_EQ(c.countdown_millis, static_cast<std::int32_t>(-2147483647LL - 4000000LL + 4294967296LL));
}

}  // namespace
}  // namespace qel_game::actor_animation::actor_animation_test
