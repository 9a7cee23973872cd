/*
 * Checks the frame plans with and without random draws, and the storing of a plan. The random form
 * is driven by a table in which each row sets the timers, the elapsed time and the generator's
 * first draw, and states the plan and the number of draws. Comparing the generator afterwards
 * matters as much as the plan, since an extra or missing draw would shift the values that later
 * entities get.
 */
#include "qel_game/scheduler/entity_scheduler.hpp"

#include <gtest/gtest.h>

#include "testkit/world_random.hpp"

namespace qel_game::entity_scheduler::entity_scheduler_test {
namespace {

using entity::Entity;
using entity::RetailRuntimeValue;
using qel_formats::world_random::WorldRandom;
using Kind = SchedulerPrefixKind;

constexpr std::uint32_t BIT25 = entity::state_bit::NO_EARLY_CALLBACKS;

// The defaults describe an entity that is not blocked and may call back early.
struct Timing {
  std::uint32_t clock = 0, step_timer = 0, secondary_timer = 0;
  bool bit25_known = true;
  bool bit25_set = false;
  std::uint8_t unit_step = 0;
};

// With `bit25_known` false the flag is left uncommitted, and that alone blocks the plan. The
// mode's tag is 0, as any other value would block too.
Entity scheduled(const Timing& t) {
  Entity e;
  e.scheduler_clock = RetailRuntimeValue<std::uint32_t>::known(t.clock);
  e.scheduler_step_timer = RetailRuntimeValue<std::uint32_t>::known(t.step_timer);
  e.scheduler_secondary_timer = RetailRuntimeValue<std::uint32_t>::known(t.secondary_timer);
  e.scheduler_mode = {0, t.unit_step};
  if (t.bit25_known) e.state_flags.commit(BIT25, t.bit25_set ? BIT25 : 0);
  return e;
}

struct PrefixCase {
  const char* name;
  Timing timing;
  std::uint32_t elapsed;
  // Fixes the first draw only. A second would depend on the generator, and no row makes one.
  std::uint16_t first_draw;  // the upper 16 bits of the generator's next state
  // In the order kind, step, clock, step timer, secondary timer. The first row has 130000
  // accumulated: 125000 is credited, the clock goes from 10 to 125010 and 5000 is carried.
  SchedulerPrefixPlan plan;
  int draws;
};

// Thresholds: a draw of 0xFFFF gives 249996 for the secondary timer, 0x8000
// gives 62500 for the step timer and 0x4000 gives 62500 for the secondary.
const PrefixCase kPrefixCases[] = {
    {"overdue: callback with the overflow carried, no step draw",
     {10, 0, 0},
     130000,
     0xFFFF,
     {Kind::Callback, 125000, 125010, 5000, 130000},
     1},
    {"exactly 125000: still drawn, and the callback is certain",
     {10, 0, 249999},
     125000,
     0,
     {Kind::Callback, 125000, 125010, 0, 0},
     1},
    {"secondary timer reaches its period: reset without a draw; early step missed",
     {10, 0, 249999},
     1,
     0x8000,
     {Kind::Waiting, 0, 10, 1, 0},
     1},
    {"early callback", {10, 99000, 249000}, 1000, 0x8000, {Kind::Callback, 100000, 100010, 0, 0}, 1},
    {"secondary timer resets at random",
     {10, 125000, 100000},
     1000,
     0x4000,
     {Kind::Callback, 125000, 125010, 1000, 0},
     1},
    {"bit 25 set: every frame a callback, nothing drawn",
     {10, 0, 5000, true, true},
     1000,
     0,
     {Kind::Callback, 1000, 1010, 0, 0},
     0},
    {"unit step: the callback credits 1 µs", {10, 0, 0, true, true, 1}, 130000, 0, {Kind::Callback, 1, 11, 5000, 0}, 0},
    {"unit step while waiting reports the flag",
     {10, 0, 249999, true, false, 1},
     1,
     0x8000,
     {Kind::Waiting, 1, 10, 1, 0},
     1},
    {"the clock wraps", {0xFFFFFFF0u, 0, 0, true, true}, 130000, 0, {Kind::Callback, 125000, 125000 - 16, 5000, 0}, 0},
    {"bit 25 unknown blocks", {10, 0, 0, false}, 130000, 0, {}, 0},
};

TEST(SchedulerPrefix, PlansTheFrameAndDrawsExactlyAsStated) {
  for (const PrefixCase& c : kPrefixCases) {
    const Entity e = scheduled(c.timing);
    WorldRandom random{testkit::world_random_state_before(std::uint32_t{c.first_draw} << 16)};
    WorldRandom expected_after = random;
    // Advances a copy by the stated number of draws; equal generators afterwards rule out both a
    // missing and a surplus draw.
    for (int i = 0; i < c.draws; ++i) expected_after.next();
    EXPECT_EQ(plan_common_scheduler_prefix(e, c.elapsed, random), c.plan) << c.name;
    EXPECT_EQ(random, expected_after) << c.name;
  }
}

TEST(SchedulerPrefix, UnresolvedTimingOrABlockingModeDrawsNothing) {
  Entity blank;  // the blank record: timers unresolved, mode tag 1
  blank.state_flags.commit(BIT25, 0);
  // Without the changed tag, 130000 elapsed would be a certain callback, so the tag alone accounts
  // for the block. The same goes for the unresolved step timer below.
  Entity tagged = scheduled({});
  tagged.scheduler_mode.tag = 1;
  Entity unresolved_step = scheduled({});
  unresolved_step.scheduler_step_timer = {};
  for (const Entity& e : {blank, tagged, unresolved_step}) {
    WorldRandom random{1234};
    EXPECT_EQ(plan_common_scheduler_prefix(e, 130000, random).kind, Kind::Blocked);
    EXPECT_EQ(plan_common_scheduler_prefix_without_random(e, 130000).kind, Kind::Blocked);
    // The seed is unchanged, so neither form has drawn.
    EXPECT_EQ(random.state, 1234u);
  }
}

TEST(SchedulerPrefix, FormWithoutRandomAlwaysCallsBack) {
  // 120000 + 10000 passes the limit by 5000, which is carried. The secondary timer of 9000 is
  // dropped to 0.
  EXPECT_EQ(plan_common_scheduler_prefix_without_random(scheduled({10, 120000, 9000}), 10000),
            (SchedulerPrefixPlan{Kind::Callback, 125000, 125010, 5000, 0}));
  // 1000 is far below the certain limit and still gives a callback, with the whole time credited
  // and nothing carried.
  EXPECT_EQ(plan_common_scheduler_prefix_without_random(scheduled({10, 0, 9000}), 1000),
            (SchedulerPrefixPlan{Kind::Callback, 1000, 1010, 0, 0}));
  // The unit step credits 1, yet the 1000 accumulated is used up and not carried.
  EXPECT_EQ(plan_common_scheduler_prefix_without_random(scheduled({10, 0, 0, true, false, 1}), 1000),
            (SchedulerPrefixPlan{Kind::Callback, 1, 11, 0, 0}));
}

TEST(SchedulerPrefix, StoringAPlanMakesTheTimersKnown) {
  Entity e;
  // A default plan is blocked, so the timers of the fresh entity stay unresolved.
  store_scheduler_prefix_plan(e, {});
  EXPECT_TRUE(e.scheduler_clock.is_unresolved());
  // Waiting plans are stored too; otherwise the accumulated time would be lost between frames.
  store_scheduler_prefix_plan(e, {Kind::Waiting, 0, 7, 8, 9});
  EXPECT_EQ(e.scheduler_clock, RetailRuntimeValue<std::uint32_t>::known(7));
  EXPECT_EQ(e.scheduler_step_timer, RetailRuntimeValue<std::uint32_t>::known(8));
  EXPECT_EQ(e.scheduler_secondary_timer, RetailRuntimeValue<std::uint32_t>::known(9));
}

}  // namespace
}  // namespace qel_game::entity_scheduler::entity_scheduler_test
