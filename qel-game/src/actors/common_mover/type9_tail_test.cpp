/*
 * Pins the arithmetic of the master motion at 20 ms frames, then the flag rules that decide
 * whether a body moves, brakes or reports a change. The plan is tested last because its numbers
 * combine the brake and the integration.
 */
#include "qel_game/actors/common_mover/type9_tail.hpp"

#include <gtest/gtest.h>

namespace qel_game::common_mover::type9_tail::type9_tail_test {
namespace {

using namespace motion_bit;

// 1000 × 625 / 2^15 is 19.07, so rounding down gives 19 one way and -20 the other.
TEST(MasterMotion, IntegratesRoundingDown) {
  // floor(dt / 32) = 625 at 20 ms: +1000 moves 19, -1000 moves -20.
  EXPECT_EQ(integrate_raw_axis(100, 1000, 20000), 119);
  EXPECT_EQ(integrate_raw_axis(100, -1000, 20000), 80);
  // 53 is the smallest velocity that moves a whole unit in 20 ms: 53 × 625 = 33125 just passes
  // 2^15.
  EXPECT_EQ(integrate_raw_axis(-1, 53, 20000), 0);  // 65535 + 1 wraps
  EXPECT_EQ(integrate_raw_axis(0, 1000, 200000), integrate_raw_axis(0, 1000, 125000));
}

TEST(MasterMotion, MovesOnlyWhenEnabledAndNotFrozen) {
  struct Case {
    std::uint32_t flags;
    bool moves;
  };
  // FROZEN wins over ENABLED, and a body with neither bit stays put as well.
  for (const Case c : {Case{0, false}, Case{ENABLED, true}, Case{ENABLED | FROZEN, false}, Case{FROZEN, false}}) {
    RawPositionWords p = {10, 20, 30};
    RawVelocity v = {1000, -1000, 0};
    const std::uint32_t after = apply_common_master_motion_raw(p, v, c.flags, 20000);
    EXPECT_EQ(p, (c.moves ? RawPositionWords{29, 0, 30} : RawPositionWords{10, 20, 30})) << c.flags;
    EXPECT_EQ(after, c.moves ? c.flags | MOVED : c.flags) << c.flags;
  }
}

TEST(MasterMotion, BrakesOncePerRequest) {
  RawPositionWords p = {0, 0, 0};
  RawVelocity v = {100, -50, 30};
  // 20000 >> 8 = 78: the small components stop, the large one slows.
  std::uint32_t flags = apply_common_master_motion_raw(p, v, ENABLED | BRAKE | BRAKE_REQUEST, 20000);
  EXPECT_EQ(v, (RawVelocity{22, 0, 0}));
  EXPECT_EQ(flags, ENABLED | BRAKE | MOVED);
  EXPECT_EQ(p, (RawPositionWords{0, 0, 0}));  // 22 × 625 / 2^15 rounds down to 0, yet it counts as moved

  // Braked to a stop: nothing moves and no move is reported.
  RawVelocity slow = {50, 0, -50};
  // Both components lie within the step of 78. The request is used up although nothing moved.
  flags = apply_common_master_motion_raw(p, slow, ENABLED | BRAKE | BRAKE_REQUEST, 20000);
  EXPECT_EQ(slow, (RawVelocity{0, 0, 0}));
  EXPECT_EQ(flags, ENABLED | BRAKE);
}

TEST(MasterMotion, PlanNamesWhatChanged) {
  const CommonMasterMotionPlan plan =
      plan_common_master_motion({0, 0, 0}, {1000, 0, 0}, ENABLED | BRAKE | BRAKE_REQUEST, 20000);
  EXPECT_TRUE(plan.applies);
  EXPECT_EQ(plan.position, (RawPositionWords{17, 0, 0}));  // braked to 922 first
  // The request is in the mask but not in the new bits, which tells the committer to clear it.
  EXPECT_EQ(plan.change_mask, MOVED | BRAKE_REQUEST);
  EXPECT_EQ(plan.new_bits, MOVED);

  const CommonMasterMotionPlan frozen = plan_common_master_motion({0, 0, 0}, {1000, 0, 0}, ENABLED | FROZEN, 20000);
  EXPECT_FALSE(frozen.applies);
  // The step returned the flags untouched, so there is nothing to commit.
  EXPECT_EQ(frozen.change_mask, 0u);
}

}  // namespace
}  // namespace qel_game::common_mover::type9_tail::type9_tail_test
