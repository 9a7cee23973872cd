/*
 * Exercises the staged retarget with chosen generator states, so that expectations on positions
 * can be paired with expectations on how many draws were spent. The first test fixes the exact
 * offsets from seed 0; the second walks the distance boundary and then forces the gate to keep or
 * to fire.
 */
#include "qel_game/families/common/shared_retarget_mover.hpp"

#include <gtest/gtest.h>

#include "testkit/world_random.hpp"

namespace qel_game::shared_retarget_mover::shared_retarget_mover_test {

using qel_formats::world_random::WorldRandom;
using wander_near_location::pack_position_words;
using Kind = SharedRetargetDecision::Kind;

TEST(StageSharedRetarget, ANearTargetIsReplacedAroundTheActorWithoutAGateDraw) {
  WanderNearPrivateState s;
  s.target_position_raw = {1100, 0, 2000};
  WorldRandom random{0};
  const auto [decision, after] = stage_shared_retarget_callback(s, pack_position_words({1000, 7, 2000}), random);
  EXPECT_EQ(decision.kind, Kind::Replaced);
  EXPECT_EQ(decision.trigger, SharedRetargetTrigger::NearTargetAxis);
  // Draws 2531011 and 505908858: offsets -4092 and -3132 around the actor, at its height.
  const RawPositionWords expected{static_cast<std::int16_t>(1000 - 4092 + 65536), 7,
                                  static_cast<std::int16_t>(2000 - 3132 + 65536)};
  EXPECT_EQ(decision.target_position_raw, expected);
  EXPECT_EQ(after.target_position_raw, expected);
  // The callee edits the caller's state in place and returns a copy of it, so the two must agree.
  EXPECT_EQ(s, after);
  // The state after a draw is the draw itself, so ending on the second value shows that two draws
  // were made and none went to the gate.
  EXPECT_EQ(random.state, 505908858u);
}

TEST(StageSharedRetarget, FarMeansThreeWorldUnitsOnBothAxesTheShortWayRound) {
  struct Case {
    RawPositionWords actor;
    RawPositionWords target;
    bool far;
  };
  // The limit counts as far: 768 on both axes is far, while 767 on a single axis is near however
  // distant the other one is.
  const Case cases[] = {
      {{0, 0, 0}, {767, 0, 5000}, false},
      {{0, 0, 0}, {768, 0, 768}, true},
      {{0, 0, 0}, {5000, 0, 767}, false},
      // 65000 and 100 are 636 apart across the wrap.
      {{100, 0, 0}, {static_cast<std::int16_t>(65000), 0, 9000}, false},
  };
  for (const Case& c : cases) {
    // A gate draw whose bits 16 to 21 are set keeps a far target.
    const std::uint32_t keeps = testkit::world_random_state_before(0x00010000);
    WanderNearPrivateState s;
    s.target_position_raw = c.target;
    WorldRandom random{keeps};
    const auto [decision, after] = stage_shared_retarget_callback(s, pack_position_words(c.actor), random);
    EXPECT_EQ(decision.kind, c.far ? Kind::Retained : Kind::Replaced) << c.target[0];
    if (c.far) {
      EXPECT_EQ(after.target_position_raw, c.target);
      EXPECT_EQ(random.state, 0x00010000u);
    }
  }
  // The gate fires (bits clear): a far target is replaced with three draws in all.
  WanderNearPrivateState s;
  s.target_position_raw = {768, 0, 768};
  // 0x00400000 has only bit 22 set, one above the gate mask 0x3F0000, so the masked draw is zero.
  const std::uint32_t fires = testkit::world_random_state_before(0x00400000);
  WorldRandom random{fires};
  const auto [decision, after] = stage_shared_retarget_callback(s, 0, random);
  EXPECT_EQ(decision.kind, Kind::Replaced);
  EXPECT_EQ(decision.trigger, SharedRetargetTrigger::RandomGate);
  WorldRandom three{fires};
  three.next3();
  EXPECT_EQ(random.state, three.state);
}

}  // namespace qel_game::shared_retarget_mover::shared_retarget_mover_test
