// The shark's hunt: choosing its prey, losing it, and the speeds it starts with.
#include "qel_game/families/shared_fish/shark_attack.hpp"

#include <gtest/gtest.h>

namespace qel_game::shark_attack::shark_attack_test {
namespace {

// The kind word that lets an entry be chosen; an entry with kind word 0 is passed over however
// near it is.
constexpr std::uint32_t PLAYER_KIND = 1;

// A hunt already in a given phase with a given prey. Its one-second timer is fifty times the
// 20,000 µs frame used here, so no phase runs out by itself unless a test shortens the timer.
SharkAttackTaskState hunting(std::uint32_t phase, std::uint32_t prey) {
  SharkAttackTaskState s;
  s.speeds = {200, 100};
  s.phase = phase;
  s.prey = prey;
  s.timer_micros = 1'000'000;
  return s;
}

TEST(SharkAttack, TheNearestPlayerKindActorIsChosenTheEarlierOnATie) {
  const SharkPrey prey[] = {
      {5, 0, {100, 0, 0}},            // no player: never chosen
      {6, PLAYER_KIND, {0, 0, 900}},
      {7, PLAYER_KIND, {900, 0, 0}},  // as near as 6
      {8, PLAYER_KIND, {3000, 0, 0}},
  };
  // Phase 0 with no prey yet: the step has to choose one and go on to phase 1 within the same
  // frame.
  SharkAttackTaskState s = hunting(0, 0);
  qel_formats::world_random::WorldRandom random{100};  // the approach's first timer outlasts the frame
  (void)step_shark_phases(s, prey, {.elapsed_micros = 20000}, random);
  // Entries 6 and 7 both lie 900 away, on different axes, so an entry that is only as near must
  // not replace the one found before it.
  EXPECT_EQ(s.prey, 6u);
  EXPECT_EQ(s.phase, 1u);
}

TEST(SharkAttack, APreyFartherThan12600InThePlaneIsLost) {
  struct Case {
    std::int16_t prey_x;
    std::uint32_t phase_after;
  };
  // The ahead point is the shark's own place (no velocity): the plane estimate is the x distance.
  const Case cases[] = {{12600, 1}, {12601, 0}};
  // The limit itself still counts as in reach: 12600 stays in phase 1, while 12601 drops the hunt
  // back to phase 0.
  for (const Case& c : cases) {
    const SharkPrey prey[] = {{9, PLAYER_KIND, {c.prey_x, 0, 0}}};
    SharkAttackTaskState s = hunting(1, 9);
    qel_formats::world_random::WorldRandom random{1};
    (void)step_shark_phases(s, prey, {.elapsed_micros = 20000, .sea_level = 1000}, random);
    EXPECT_EQ(s.phase, c.phase_after) << c.prey_x;
  }
}

TEST(SharkAttack, ATimerBelowTheFrameRunsOutAndTheApproachTurnsToTheRetreat) {
  const SharkPrey prey[] = {{9, PLAYER_KIND, {2000, 0, 0}}};
  SharkAttackTaskState s = hunting(1, 9);
  // 5000 µs is less than the 20,000 µs frame, so the timer has to end the phase rather than wrap
  // below zero.
  s.timer_micros = 5000;
  qel_formats::world_random::WorldRandom random{1};
  (void)step_shark_phases(s, prey, {.elapsed_micros = 20000, .sea_level = 1000}, random);
  EXPECT_EQ(s.phase, 2u);
  // The new timer is four seconds plus a random part, so only its lower bound is fixed here.
  EXPECT_GE(s.timer_micros, 4'000'000u);
  // Half the second speed plus the whole of the first: 50 + 200 = 250.
  EXPECT_EQ(s.speed, 100 / 2 + 200);
}

TEST(SharkAttack, TheTargetStaysHalfAWorldUnitBelowTheSea) {
  const SharkPrey prey[] = {{9, PLAYER_KIND, {2000, 3000, 0}}};
  SharkAttackTaskState s = hunting(1, 9);
  qel_formats::world_random::WorldRandom random{1};
  const auto depth = step_shark_phases(s, prey, {.elapsed_micros = 20000, .sea_level = 500, .cell_height = -4}, random);
  // The prey's height of 3000 is above the sea at 500, so the target is held at 500 - 128 = 372.
  EXPECT_EQ(s.target.target_position_raw[1], 500 - 128);
  ASSERT_TRUE(depth);
  // The cell height counts in steps of 32 and is subtracted: 372 - (-4 * 32) = 500.
  EXPECT_EQ(*depth, 500 - 128 + 4 * 32);
}

TEST(SharkAttack, EstimatesOfDistance) {
  // The larger difference plus half the smaller, signs dropped: 300 + 50. In the next check the
  // third axis adds another 50.
  EXPECT_EQ(estimate_plane(300, -100), 350u);
  EXPECT_EQ(estimate_3d(300, -100, 100), 400u);
  EXPECT_EQ(estimate_3d(0, 0, 0), 0u);
}

TEST(SharkAttack, ATouchIsJudgedByWhereItComesAgainstTheNose) {
  constexpr std::int32_t AHEAD = 0x7FFFFFFF;  // the nose points to +x
  struct Case {
    const char* what;
    std::uint32_t phase;
    std::int16_t counterpart_x;
    std::uint32_t counterpart;
    SharkTouch touch;
    std::uint32_t phase_after;
    bool timer_drawn;
    std::uint32_t timer_after;
  };
  const Case cases[] = {
      {"the prey in front is bitten", 3, 300, 9, SharkTouch::Bite, 3, false, 100'000},
      {"the prey alongside counts as in front", 1, 0, 9, SharkTouch::Bite, 1, false, 100'000},
      {"another actor in front", 3, 300, 4, SharkTouch::NotPrey, 3, false, 1'000'000},
      {"the prey behind a charge turns it away", 3, -300, 9, SharkTouch::TurnedAway, 2, true, 0},
      {"behind while approaching: ignored", 1, -300, 9, SharkTouch::Ignored, 1, false, 1'000'000},
  };
  for (const Case& c : cases) {
    SharkAttackTaskState s = hunting(c.phase, 9);
    qel_formats::world_random::WorldRandom random{77};
    // A twin generator with the same seed. It advances only in the row that expects a drawn timer,
    // so the state comparison at the end also proves that the other verdicts draw nothing.
    qel_formats::world_random::WorldRandom expected{77};
    const SharkTouch touch =
        pair_hook(s, {.forward = {AHEAD, 0, 0}, .position_raw = {1000, -400, 2000}}, c.counterpart,
                  {static_cast<std::int16_t>(1000 + c.counterpart_x), -400, 2000}, random);
    EXPECT_EQ(touch, c.touch) << c.what;
    EXPECT_EQ(s.phase, c.phase_after) << c.what;
    if (c.timer_drawn) {
      EXPECT_EQ(s.timer_micros, ((expected.next() >> 10) & 0xFFFFFFC0u) + 4'000'000u) << c.what;
    } else {
      EXPECT_EQ(s.timer_micros, c.timer_after) << c.what;
    }
    EXPECT_EQ(random.state, expected.state) << c.what << ": one draw only for the turn";
  }
}

}  // namespace
}  // namespace qel_game::shark_attack::shark_attack_test
