/*
 * Drives the vibration with exact microsecond steps and checks the level, the motor and the clock
 * after each. A posted request sits in a slot of the thread, outside the PadVibration objects, so
 * the next advance of whichever object comes first takes it; the tests therefore advance after
 * posting and post again for a second object. The motor is decided from the level before that
 * tick's decay, while level() shows it afterwards. The last test checks the contact strength on
 * its own.
 */
#include "qel_game/input/pad_vibration.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace qel_game::pad_vibration::pad_vibration_test {
namespace {

// The unsigned casts keep a negative component from overwriting those above it.
std::uint64_t velocity(std::int16_t x, std::int16_t y = 0, std::int16_t z = 0) {
  return std::uint64_t{static_cast<std::uint16_t>(x)} | std::uint64_t{static_cast<std::uint16_t>(y)} << 16 |
         std::uint64_t{static_cast<std::uint16_t>(z)} << 32;
}

TEST(PadVibration, AFullStrengthRequestDecaysTickByTickAndStopsAfter53Ticks) {
  PadVibration vibration;
  submit(255);
  std::vector<unsigned> levels;
  std::vector<bool> motor;
  for (int i = 0; i < 60; ++i) {
    motor.push_back(vibration.advance(TICK_US));
    levels.push_back(vibration.level());
  }
  // Each tick takes fifteen sixteenths, rounded down: 255 × 15 / 16 = 239, then 224, then 210. The
  // rounding is what brings the level to 0, since 1 × 15 / 16 is 0.
  EXPECT_EQ(std::vector<unsigned>(levels.begin(), levels.begin() + 7),
            (std::vector<unsigned>{239, 224, 210, 196, 183, 171, 160}));
  // Three ticks at or above 224 keep the motor on whatever the phase.
  EXPECT_TRUE(motor[0] && motor[1] && motor[2]);
  EXPECT_EQ(levels[52], 0u);  // after 424 ms
  EXPECT_NE(levels[51], 0u);
  for (std::size_t i = 30; i < motor.size(); ++i) EXPECT_FALSE(motor[i]) << i;  // below 32 from the 31st tick
  EXPECT_EQ(vibration.clock_us(), 60 * TICK_US);
}

TEST(PadVibration, TheLastRequestBeforeTheAdvanceWinsAndZeroStopsAtTheNextTick) {
  PadVibration vibration;
  submit(200);
  submit(50);
  EXPECT_TRUE(vibration.advance(TICK_US));  // 50 >= 32 at phase 0
  // 50 × 15 / 16 is 46.875, rounded down.
  EXPECT_EQ(vibration.level(), 46u);
  submit(0);
  EXPECT_FALSE(vibration.advance(TICK_US));
  EXPECT_EQ(vibration.level(), 0u);
}

TEST(PadVibration, AFrameThatCrossesNoBoundaryKeepsTheLastDecisionAndTheRequestWaits) {
  PadVibration vibration;
  submit(255);
  // The request has already left the slot and become the level, but without a tick it neither
  // decays nor switches the motor.
  EXPECT_FALSE(vibration.advance(5'000));
  EXPECT_EQ(vibration.level(), 255u);
  EXPECT_TRUE(vibration.advance(3'000));  // the boundary at 8 ms
  EXPECT_EQ(vibration.level(), 239u);
}

TEST(PadVibration, TheThresholdFollowsTheAbsoluteClockPhase) {
  PadVibration early;
  submit(100);
  EXPECT_TRUE(early.advance(TICK_US));  // t = 8 ms, phase 0, threshold 32

  PadVibration late;
  // The first object has taken the request of 100, so this one starts with level 0. Its ticks end
  // at once, but the clock still moves on to 32 ms.
  EXPECT_FALSE(late.advance(32'000));  // still: nothing to decide
  submit(100);
  EXPECT_FALSE(late.advance(TICK_US));  // t = 40 ms, phase 2, threshold 192
  EXPECT_EQ(late.level(), 93u);
}

TEST(PadVibration, ALongFrameRunsEveryTickItCrossesAsShortFramesWould) {
  PadVibration whole;
  submit(255);
  const bool whole_motor = whole.advance(125'000);

  PadVibration pieces;
  // Posted anew because the first object has used up the earlier request.
  submit(255);
  bool pieces_motor = false;
  // Fifteen ticks make 120 ms, and the 5 ms after them cross no boundary, so both objects stand at
  // 125 ms.
  for (int i = 0; i < 15; ++i) pieces_motor = pieces.advance(TICK_US);
  pieces_motor = pieces.advance(5'000);

  EXPECT_EQ(whole.level(), pieces.level());
  EXPECT_EQ(whole_motor, pieces_motor);
  EXPECT_EQ(whole.level(), 92u);  // 15 ticks from 255
  EXPECT_FALSE(whole_motor);      // 99 below 224 at the 120 ms tick

  // A replayed clock at the top of its range neither wraps nor walks forever.
  submit(255);
  whole.advance(~std::uint64_t{0});
  EXPECT_EQ(whole.clock_us(), ~std::uint64_t{0});
  EXPECT_EQ(whole.level(), 0u);
}

TEST(PadVibration, PairContactStrengthFromTheRelativeVelocity) {
  struct Case {
    std::uint64_t a;
    std::uint64_t b;
    std::optional<std::uint8_t> strength;
  };
  // A speed of 513 gives (513 - 512) / 3 = 0, a strength of 0 that differs from none; 515 gives 1,
  // 1276 gives 764 / 3 = 254 and 1277 gives 255, where the cap begins. A difference of -32768
  // squares to exactly 2^30, the first value refused.
  const Case cases[] = {
      {velocity(700, -3, 9), velocity(700, -3, 9), std::nullopt},
      {velocity(512), velocity(0), std::nullopt},
      {velocity(0), velocity(513), 0},
      {velocity(0, 0, 515), velocity(0), 1},
      {velocity(1276), velocity(0), 254},
      {velocity(0), velocity(0, -1277), 255},
      {velocity(30'000), velocity(-30'000), 255},  // the difference wraps to 5,536
      {velocity(-32'768), velocity(0), std::nullopt},
      {velocity(25'000, 25'000), velocity(0), std::nullopt},  // a squared speed past 2^30
  };
  for (const Case& c : cases) EXPECT_EQ(pair_contact_strength(c.a, c.b), c.strength) << c.a << " " << c.b;
}

}  // namespace
}  // namespace qel_game::pad_vibration::pad_vibration_test
