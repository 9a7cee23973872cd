/*
 * Pins the retarget and wander target rules, the task clock and the end rules to exact numbers.
 * The target tests choose a generator state so that the gate draw is known, then replay a copy of
 * the generator to predict the two offset draws. Comparing the generators afterwards also fixes
 * how many draws were taken, where a test does so.
 */
#include "qel_game/families/native_type86/task.hpp"

#include <gtest/gtest.h>

#include "testkit/world_random.hpp"

namespace qel_game::native_type86 {
namespace {

using qel_formats::world_random::WorldRandom;

// A generator whose next state is `next`.
WorldRandom before(std::uint32_t next) { return WorldRandom{testkit::world_random_state_before(next)}; }

TEST(NativeType86Task, AFarRetargetTargetCostsOneDrawAndStaysUnlessTheGateOpens) {
  const RawPositionWords person{0x1000, 0x0080, 0x1000};
  // Exactly 768 away on x and on z, the smallest distance that still counts as far; the signs
  // differ, so the distance must be taken without its sign.
  const RawPositionWords far{0x1000 + 768, 0x0080, 0x1000 - 768};
  {
    WorldRandom random = before(0x00010000);  // the gate stays shut
    EXPECT_EQ(retarget_target(person, far, random), far);
    EXPECT_EQ(random.state, 0x00010000u);
  }
  {
    // Bits 16 to 21 of this state are all clear, while the shut state above has bit 16 set.
    WorldRandom random = before(0x00400000);  // the gate opens: two more draws
    const WorldRandom start = random;
    const RawPositionWords moved = retarget_target(person, far, random);
    WorldRandom replay = start;
    // Skips the gate draw, so that r1 and r2 are the second and third draws, x before z.
    replay.next();
    const std::uint32_t r1 = replay.next(), r2 = replay.next();
    EXPECT_EQ(random, replay);
    // A shift by 19 leaves 13 bits, 0 to 8191, so the offset runs from -4096 to 4095. With r1 >>
    // 19 equal to 5000, x becomes 4096 + 5000 - 4096 = 5000.
    EXPECT_EQ(moved[0], static_cast<std::int16_t>(0x1000 + (r1 >> 19) - 4096));
    EXPECT_EQ(moved[1], person[1]);
    EXPECT_EQ(moved[2], static_cast<std::int16_t>(0x1000 + (r2 >> 19) - 4096));
  }
  {
    // Near on one axis: replaced every frame, two draws, no gate draw.
    const RawPositionWords near{0x1000 + 767, 0x0080, 0x1000 - 2000};
    // Any seed would do here, since no gate draw has to come out a given way.
    WorldRandom random{123};
    WorldRandom replay{123};
    const RawPositionWords moved = retarget_target(person, near, random);
    const std::uint32_t r1 = replay.next(), r2 = replay.next();
    EXPECT_EQ(random, replay);
    EXPECT_EQ(moved[0], static_cast<std::int16_t>(0x1000 + (r1 >> 19) - 4096));
    EXPECT_EQ(moved[2], static_cast<std::int16_t>(0x1000 + (r2 >> 19) - 4096));
  }
}

TEST(NativeType86Task, TheWanderDrawsEveryFrameAndMovesItsTargetOneFrameIn64) {
  // The anchor's x lies close to the top of the signed 16-bit range, so some offsets carry the new
  // target past it.
  const RawPositionWords anchor{0x7F00, 0x0100, 0x0100};
  const RawPositionWords target{0x7F20, 0x0100, 0x0120};
  WorldRandom shut = before(0xFFFF0000);
  EXPECT_EQ(wander_target(anchor, target, shut), target);
  WorldRandom open = before(0xFFC0FFFF);
  WorldRandom replay = open;
  const RawPositionWords moved = wander_target(anchor, target, open);
  replay.next();
  const std::uint32_t r1 = replay.next(), r2 = replay.next();
  // The offset runs from -1024 to 1023, and the sum must wrap in 16 bits: 0x7F00 + 1023 is 33535,
  // which is stored as -32001.
  EXPECT_EQ(moved[0], static_cast<std::int16_t>(static_cast<std::uint16_t>(0x7F00 + (r1 >> 21) - 1024)));
  EXPECT_EQ(moved[2], static_cast<std::int16_t>(static_cast<std::uint16_t>(0x0100 + (r2 >> 21) - 1024)));
}

TEST(NativeType86Task, ClocksAndEndRules) {
  EXPECT_EQ(step_millis(999), 0u);
  EXPECT_EQ(step_millis(125000), 125u);
  EXPECT_EQ(wander_transition(false, 5000), TaskStepTransition::Continue);
  EXPECT_EQ(wander_transition(false, 5001), TaskStepTransition::Finished);
  EXPECT_EQ(wander_transition(true, 0), TaskStepTransition::Finished);
  EXPECT_EQ(flight_transition(true, 2000), TaskStepTransition::Continue);
  EXPECT_EQ(flight_transition(true, 2001), TaskStepTransition::Finished);
  EXPECT_EQ(flight_transition(false, 0), TaskStepTransition::Finished);
  EXPECT_EQ(callback_mass_word(0, 0), 1);
  // 0xFFFF + 2 wraps to 1, whereas a sum kept in 32 bits would give 65537.
  EXPECT_EQ(callback_mass_word(0xFFFF, 2), 1);
  EXPECT_EQ(callback_mass_word(10, 0), 10);
}

}  // namespace
}  // namespace qel_game::native_type86
