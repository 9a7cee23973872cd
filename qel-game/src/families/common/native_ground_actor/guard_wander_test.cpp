/*
 * Checks the guard wander step by its effects on the task, the random state and the returned flag.
 * A fixture puts the wander task in the Primary slot and fixes the seed, so each draw is
 * repeatable. The tests cover the retarget about the anchor, the time limit and the refusals that
 * must change nothing.
 */
#include "qel_game/families/common/native_ground_actor/guard_wander.hpp"

#include <gtest/gtest.h>

#include "testkit/ground_walker.hpp"

namespace qel_game::native_ground_actor::guard::guard_wander_test {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using live::PrimaryStepResult;
using testkit::GroundWalker;
using wander_near_location::RawPositionWords;
using Guarding107 = testkit::WalkerProfile<107, true>;
constexpr auto WANDER = ActorTaskRuntimeFamily::OrdinaryType9Wander;

// A walker guarding `anchor`, its Primary task the wander.
struct Guarding : GroundWalker {
  Guarding(RawPositionWords anchor, std::uint32_t seed) {
    actor().type30_runtime->anchor_position_raw = anchor;
    OrdinaryType9WanderTaskState task;
    task.private_state = w.target;
    actor().actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary, ActorTaskRuntime::make<WANDER>(task));
    fx.random.state = seed;
  }
  // The wrappers are reachable only as const, so the cast lets a test set the clock. The Primary
  // slot must hold a wander task, since neither the slot nor the family is checked.
  OrdinaryType9WanderTaskState& task() {
    const auto id = *actor().actor_tasks.task_in_slot(ActorTaskSlot::Primary);
    return *const_cast<actor_task_owner::ActorTaskWrapper<ActorTaskRuntime>*>(actor().actor_tasks.wrappers().find(id))
                ->state->get_if<WANDER>();
  }
};

// The retarget about the anchor, seen through a mover that refuses to run.
TEST(GuardWanderStep, RetargetsAboutTheAnchorWhenTheGateFires) {
  struct Case {
    const char* what;
    RawPositionWords anchor;
    std::uint32_t seed;
    RawPositionWords expected_target;
    std::uint32_t expected_seed;
  };
  const RawPositionWords kept = GroundWalker().w.target.target_position_raw;
  // The x and z offsets run from -1024 to 1023, taken from the top 11 bits of a draw, and y is the
  // anchor's. In the first case the final state 20429437 >> 21 is 9, so z = 8192 + 9 - 1024 =
  // 7177. In the last, x = 256 - 1024 = -768, which is 0xFD00 in 16 bits, and z = 8192 + 631 -
  // 1024 = 7799.
  const Case cases[] = {
      {"the gate fires: three draws", {0x1000, 77, 0x2000}, 8, {3952, 77, 7177}, 20429437},
      {"the gate keeps: one draw", {0x1000, 77, 0x2000}, 12345, kept, 2644521496u},
      {"offset -1024 wraps below 0", {0x0100, -5, 0x2000}, 278971,
       {static_cast<std::int16_t>(0xFD00), -5, static_cast<std::int16_t>(0x2000 + (1323798684u >> 21) - 1024)},
       1323798684},
  };
  for (const Case& c : cases) {
    Guarding g(c.anchor, c.seed);
    // The flag belongs to the profile type, not to the walker. It is put back before the first
    // assertion, because a failing ASSERT returns at once and would leave it set for later tests.
    Guarding107::metadata_refused = true;
    const PrimaryStepResult r = tick_wander_primary<Guarding107>(g.actor(), g.step_input(), g.fx);
    Guarding107::metadata_refused = false;
    ASSERT_FALSE(r.has_value()) << c.what;
    // The mover refused, yet the target, seed and clock checked below have moved on: they are
    // written before it runs.
    EXPECT_EQ(r.error(), NativeGroundActorBlock::metadata()) << c.what;
    EXPECT_EQ(g.task().private_state.target_position_raw, c.expected_target) << c.what;
    EXPECT_EQ(g.fx.random.state, c.expected_seed) << c.what;
    EXPECT_EQ(g.task().lifetime.elapsed_ms, 20u) << c.what;
  }
}

TEST(GuardWanderStep, AsksForANewBehaviourAfter5000Ms) {
  struct Case {
    std::uint32_t elapsed_ms;
    bool reselect;
  };
  const Case cases[] = {{4980, false}, {4981, true}};
  for (const Case& c : cases) {
    // Seed 12345 keeps the target, as the table above shows, so only the clock differs between the
    // two cases.
    Guarding g({0x4000, 384, 0x4000}, 12345);
    g.task().lifetime.elapsed_ms = c.elapsed_ms;
    const PrimaryStepResult r = tick_wander_primary<Guarding107>(g.actor(), g.step_input(), g.fx);
    ASSERT_TRUE(r.has_value()) << c.elapsed_ms << ": " << debug_text(r.error());
    EXPECT_EQ(*r, c.reselect) << c.elapsed_ms;
    // The visit must be closed again when the step returns.
    EXPECT_FALSE(g.actor().actor_tasks.wrappers().find(*g.actor().actor_tasks.task_in_slot(ActorTaskSlot::Primary))
                     ->flags.in_callback);
  }
}

TEST(GuardWanderStep, WithoutAnAnchorOrATaskItStopsBeforeChangingAnything) {
  struct Case {
    const char* what;
    void (*setup)(Guarding&);
    NativeGroundActorBlock block;
  };
  // The first case lacks both the anchor and the task and expects the anchor's block, which fixes
  // the order of the two checks.
  const Case cases[] = {
      {"no runtime record, empty slot",
       [](Guarding& g) {
         g.actor().type30_runtime.reset();
         g.actor().actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Primary);
       },
       NativeGroundActorBlock::runtime("wander anchor")},
      {"empty slot", [](Guarding& g) { g.actor().actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Primary); },
       NativeGroundActorBlock::graph()},
  };
  for (const Case& c : cases) {
    Guarding g({0x4000, 384, 0x4000}, 8);
    c.setup(g);
    const entity::Entity before = g.actor();
    const PrimaryStepResult r = tick_wander_primary<Guarding107>(g.actor(), g.step_input(), g.fx);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error(), c.block) << c.what;
    EXPECT_EQ(g.actor(), before) << c.what;
    // Seed 8 would fire the gate, so an unchanged state proves that no draw was made.
    EXPECT_EQ(g.fx.random.state, 8u) << c.what;
  }
}

}  // namespace qel_game::native_ground_actor::guard::guard_wander_test
