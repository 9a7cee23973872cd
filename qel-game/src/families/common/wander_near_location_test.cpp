/*
 * Runs the retarget tick from fixed random states, so that the target and the number of draws
 * spent can both be checked exactly.
 */
#include "qel_game/families/common/wander_near_location.hpp"

#include <gtest/gtest.h>

namespace qel_game::wander_near_location::wander_near_location_test {

using qel_formats::world_random::WorldRandom;
using Kind = WanderNearRetarget::Kind;

TEST(WanderNearRetargetTick, PicksNearTheAnchorOnceTheGateFires) {
  struct Case {
    std::uint32_t state;
    RawPositionWords anchor;
    Kind kind;
    RawPositionWords target;  // after the tick
    int draws;
  };
  const RawPositionWords before{7, 8, 9};
  // With those offsets x becomes 1024 - 144 = 880 and z 1024 - 1015 = 9. In the last case x is
  // -44, written as the unsigned word 65492.
  const Case cases[] = {
      // The gate draw of state 8 has bits 16 to 21 clear; the offsets are -144 and -1015.
      {8, {1024, 0, 1024}, Kind::Replaced, {880, 0, 9}, 3},
      {0, {1024, 0, 1024}, Kind::Retained, before, 1},
      // New coordinates wrap at 16 bits: 100 - 144 on x.
      {8, {100, -5, 2000}, Kind::Replaced, {static_cast<std::int16_t>(65492), -5, 985}, 3},
  };
  for (const Case& c : cases) {
    WanderNearPrivateState s;
    s.target_position_raw = before;
    WorldRandom random{c.state};
    const WanderNearRetarget r = s.retarget_tick(pack_position_words(c.anchor), random);
    EXPECT_EQ(r.kind, c.kind) << c.state;
    EXPECT_EQ(s.target_position_raw, c.target) << c.state;
    if (c.kind == Kind::Replaced) {
      EXPECT_EQ(r.target_position_raw, c.target);
    }
    // A second generator stepped `draws` times must end in the same state, so a surplus or missing
    // draw fails even when the target is right.
    WorldRandom expected{c.state};
    for (int k = 0; k < c.draws; ++k) expected.next();
    EXPECT_EQ(random.state, expected.state) << c.state;
  }
  WorldRandom zero{0};
  WanderNearPrivateState s;
  (void)s.retarget_tick(0, zero);
  // 2531011 is 0x269EC3; its bits 16 to 21 hold 0x26, so the gate stays shut after one draw.
  EXPECT_EQ(zero.state, 2531011u);
}

}  // namespace qel_game::wander_near_location::wander_near_location_test
