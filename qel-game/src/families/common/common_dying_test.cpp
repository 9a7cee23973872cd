/*
 * Runs setup plans against real task owners and member sinks, and compares slots, timers, motion
 * and velocity with values worked out by hand. Where an effect draws a random number, the test
 * seeds the world generator and replays the draw on a second generator with the same seed. Stops
 * are caught as exceptions and compared by their text, which tells the members apart.
 */
#include "qel_game/families/common/common_dying.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "qel_core/fatal.hpp"
#include "qel_game/scheduler/task_states/common_dying_task_state.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::common_dying::common_dying_test {

using actor_task_dispatcher::ActorTaskRuntimeFamily;

ActorTaskRuntime some_task() { return ActorTaskRuntime::make<ActorTaskRuntimeFamily::CommonDying>(CommonDyingTaskState{7}); }

// The sink points at the fields beside it, so a copied Ground would have a sink that still writes
// into the source's fields.
struct Ground {
  GroundDyingTimer timer;
  std::uint8_t bracket = 0;
  hover::RawVelocity velocity{10, -300, 20};
  GroundDyingEffects sink{timer, bracket, velocity};
};

// Returns the stop's message, or "no stop" when the run finishes, so a missing stop shows up as a
// plain text mismatch. It relies on a fatal stop being thrown as `FatalStop`.
std::string stop_text(const std::function<void()>& run) {
  try {
    run();
  } catch (const qel_core::FatalStop& stop) {
    return stop.what();
  }
  return "no stop";
}

TEST(CommonDyingSetupPlan, TheGroundPlanEmptiesTheOtherSlotsAndPublishesIntoPrimary) {
  ActorTasks owner;
  owner.replace_prepared_with_retirement(ActorTaskSlot::Primary, some_task());    // id 1
  owner.replace_prepared_with_retirement(ActorTaskSlot::Secondary, some_task());  // id 2
  owner.replace_prepared_with_retirement(ActorTaskSlot::Tertiary, some_task());   // id 3
  world_fx::WorldFx fx;
  fx.random.state = 99;
  Ground g;
  auto prepared = PreparedCommonDyingPublication::common_dying_task();
  // The start switch is what makes the timer take its random draw; the duration is the base that
  // the draw lengthens.
  prepared.timer_start = 1;
  prepared.timer_duration = 2000;
  CommonDyingSetupPlan::ground(42).apply(owner, fx, g.sink, prepared);

  // The new task takes the counter's value before the publication; the old
  // Primary task is gone after it.
  EXPECT_EQ(owner.task_in_slot(ActorTaskSlot::Primary), 4u);
  EXPECT_FALSE(owner.task_in_slot(ActorTaskSlot::Secondary));
  EXPECT_FALSE(owner.task_in_slot(ActorTaskSlot::Tertiary));
  // The three old tasks are retired as well as unlinked, which leaves the wrapper of task 4 alone.
  EXPECT_EQ(owner.wrappers().size(), 1u);
  const auto* state = owner.state_in_slot(ActorTaskSlot::Primary);
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->family(), ActorTaskRuntimeFamily::CommonDying);
  EXPECT_FALSE(prepared.state);

  // The timer took exactly one draw: duration + duration × (r >> 24) / 2560.
  qel_formats::world_random::WorldRandom r{99};
  const std::uint32_t draw = r.next();
  EXPECT_EQ(fx.random.state, r.state);
  // The product is divided last, in integers. A top byte of 128 gives 2000 + 256000 / 2560 = 2100,
  // and the largest, 255, gives 2199.
  EXPECT_EQ(g.timer, (GroundDyingTimer{0, 2000 + 2000 * static_cast<std::int32_t>(draw >> 24) / 2560, 1}));
  // The lift replaces the vertical speed and does not add to it: -300 becomes 500, not 200. The
  // other two axes keep their values.
  EXPECT_EQ(g.velocity, (hover::RawVelocity{10, 500, 20}));
  EXPECT_EQ(g.bracket, 0);
}

TEST(CommonDyingSetupPlan, APlanThatStartsWithItsEndChangesNothing) {
  ActorTasks owner;
  owner.replace_prepared_with_retirement(ActorTaskSlot::Secondary, some_task());
  const ActorTasks before = owner;
  world_fx::WorldFx fx;
  Ground g;
  auto prepared = PreparedCommonDyingPublication::common_dying_task();
  // Default entries are END, so entry 0 ends the plan and the EMPTY for Secondary behind it is not
  // reached.
  CommonDyingSetupPlan plan;
  plan.entries[1] = {CommonDyingPlanEntry::EMPTY, 1, 0, 0};
  plan.apply(owner, fx, g.sink, prepared);
  EXPECT_EQ(owner, before);
  // No publication ran, so the prepared state has not been taken and the velocity has had no lift.
  EXPECT_TRUE(prepared.state);
  EXPECT_EQ(g.velocity[1], -300);
}

TEST(CommonDyingSetupPlan, EachMemberStopsOnAnEffectItWasNotBuiltFor) {
  world_fx::WorldFx fx;
  // A ground actor has no motion record.
  EXPECT_EQ(stop_text([&] {
              ActorTasks owner;
              Ground g;
              auto prepared = PreparedCommonDyingPublication::common_dying_task();
              // Mode 1 asks for the motion effects, the first of which already stops a ground
              // sink.
              prepared.motion_mode = 1;
              CommonDyingSetupPlan::ground(1).apply(owner, fx, g.sink, prepared);
            }),
            GROUND_CONSTRUCTOR_STOP);
  // A shark has no timer; its timer start has drawn once by then.
  fx.random.state = 5;
  EXPECT_EQ(stop_text([&] {
              ActorTasks owner;
              std::uint16_t cleared = 1, set = 1;
              hover::RawVelocity v{};
              SharkDyingEffects sink{cleared, set, v};
              auto prepared = PreparedCommonDyingPublication::common_dying_task();
              prepared.timer_start = 1;
              CommonDyingSetupPlan::ground(1).apply(owner, fx, sink, prepared);
            }),
            SHARK_CONSTRUCTOR_STOP);
  // A flyer has no attitude words.
  EXPECT_EQ(stop_text([&] {
              ActorTasks owner;
              FlyerDyingMotion motion;
              hover::RawVelocity v{};
              FlyerDyingEffects sink{motion, v};
              auto prepared = PreparedCommonDyingPublication::common_dying_task();
              prepared.attitude = 1;
              CommonDyingSetupPlan::ground(1).apply(owner, fx, sink, prepared);
            }),
            FLYER_CONSTRUCTOR_STOP);
  // A publication is taken once.
  EXPECT_EQ(stop_text([&] {
              ActorTasks owner;
              Ground g;
              auto prepared = PreparedCommonDyingPublication::common_dying_task();
              CommonDyingSetupPlan plan;
              // The first publish takes the prepared state into Primary; the second, aimed at
              // Secondary, finds none left and stops.
              plan.entries[0] = {CommonDyingPlanEntry::PUBLISH, 0, 0, 0};
              plan.entries[1] = {CommonDyingPlanEntry::PUBLISH, 1, 0, 0};
              plan.apply(owner, fx, g.sink, prepared);
            }),
            "common-dying publication was already taken");
}

TEST(CommonDyingSetupPlan, AFlyersMotionResetKeepsTheDrawnBaseAndSettles) {
  ActorTasks owner;
  world_fx::WorldFx fx;
  fx.random.state = 1234;
  // The fields start at values that differ from the expected ones, so an effect that failed to
  // write its field would show.
  FlyerDyingMotion motion{.base = 9, .reset_argument = 9, .working = {3, 4}, .settle = 7};
  hover::RawVelocity v{};
  FlyerDyingEffects sink{motion, v};
  auto prepared = PreparedCommonDyingPublication::common_dying_task();
  // Mode 1 has bit 0 set and is exactly 1, so both the reset and the final settle run.
  prepared.motion_mode = 1;
  prepared.motion_base = 100;
  prepared.motion_reset_argument = -40;
  CommonDyingSetupPlan::ground(1).apply(owner, fx, sink, prepared);
  qel_formats::world_random::WorldRandom r{1234};
  const std::uint32_t draw = r.next();
  // The base gets the top byte of the draw added unscaled, so it lies between 100 and 355; the
  // reset argument is stored as given.
  EXPECT_EQ(motion, (FlyerDyingMotion{.base = 100 + static_cast<std::int32_t>(draw >> 24),
                                      .reset_argument = -40,
                                      .working = {0, 0},
                                      .settle = 256}));
  // The flyer gets the same lift as a ground actor, here from a standstill.
  EXPECT_EQ(v[1], 500);
}

}  // namespace qel_game::common_dying::common_dying_test
