// A shark's death: "Flip Over And Die" with the common dying task, the
// check its frame opens with, and the frame that counts its dying time and
// stages the shark for removal.
#include "qel_game/families/shared_fish/dying.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "qel_game/families/shared_fish/live.hpp"
#include "qel_game/scheduler/task_states/common_dying_task_state.hpp"
#include "testkit/swimmer_world.hpp"

namespace qel_game::shared_fish::dying::dying_test {
namespace {

using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using Kind = live::SharedFishTickOutcome::Kind;

// One swimmer in a test world, type 25 unless told otherwise. Its kill goes through the general
// standard death with custody complete, so the branch that sends sharks to publish_shark_death is
// exercised too.
struct SharkWorld : testkit::SwimmerWorld {
  explicit SharkWorld(std::uint32_t type = 25) : testkit::SwimmerWorld(std::vector<testkit::SwimmerPlace>{{.type = type}}) {}
  death::SharedFishDeathOutcome kill() { return death::begin_shared_fish_standard_death(manager, id(), effects, true); }
  bool queued() const {
    return std::ranges::find(manager.actor_terminal_queue, id()) != manager.actor_terminal_queue.end();
  }
  // Goes through visit, so a non-null result also proves that the other two slots hold no living
  // task. Null covers both a refused visit and a state of another family.
  CommonDyingTaskState* dying_task() {
    const auto task = visit(swimmer());
    if (!task) return nullptr;
    auto* state = swimmer().actor_tasks.state_mut(*task);
    return state != nullptr ? state->get_if<ActorTaskRuntimeFamily::CommonDying>() : nullptr;
  }
  // Adopts the shark anew for each frame instead of keeping an owner between frames.
  live::SharedFishTick tick() {
    const auto owner = live::adopt(manager, id());
    EXPECT_TRUE(owner);
    return live::tick_shared_fish(manager, *owner, frame());
  }
};

std::string text(const live::SharedFishTick& t) { return t.outcome.block ? live::debug_text(*t.outcome.block) : "none"; }

TEST(SharkDeath, AKilledSharkFlipsOverAndDiesUnderItsDyingTask) {
  SharkWorld w;
  const std::uint32_t roll_before = w.swimmer().attitude >> 16;
  ASSERT_FALSE(visit(w.swimmer())) << "a living shark's tasks are no dying graph";
  const auto died = w.kill();
  ASSERT_TRUE(died) << death::debug_text(died.error());
  EXPECT_EQ(*died, (death::SharedFishDeathSettled{1, 1}));
  const entity::Entity& shark = w.swimmer();
  EXPECT_TRUE(is_dying_shark(shark));
  EXPECT_EQ(*shark.health_state.known_value(), 0u);
  EXPECT_NE(shark.state_flags.value & 0x4000u, 0u);
  ASSERT_NE(w.dying_task(), nullptr);
  EXPECT_EQ(w.dying_task()->elapsed_ms, 0u);
  EXPECT_FALSE(shark.actor_tasks.task_in_slot(ActorTaskSlot::Secondary));
  EXPECT_FALSE(shark.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary));
  // Roll is the upper half of attitude, so this checks that the value changed by the dying effects
  // was written back to the entity.
  EXPECT_EQ(shark.attitude >> 16, 0xE000u) << "rolled from " << roll_before;
  EXPECT_EQ(entity::raw_velocity(shark)[1], 500) << "lifted";
  // The contrast with the plain fish, whose death queues them at once.
  EXPECT_FALSE(w.queued()) << "a dying shark keeps its body";
  EXPECT_TRUE(live::adopt(w.manager, w.id())) << "the dying shark is still the family's";
  // A second lethal hit finds it dying and changes nothing.
  const entity::Entity before = w.swimmer();
  EXPECT_EQ(*w.kill(), (death::SharedFishDeathSettled{1, 0}));
  EXPECT_EQ(w.swimmer().actor_tasks.task_in_slot(ActorTaskSlot::Primary), before.actor_tasks.task_in_slot(ActorTaskSlot::Primary));
}

// Each case spoils one precondition in a fresh world. The refusal text tells which check answered;
// the context, the dying bit and the task slots show that the commit was not entered.
TEST(SharkDeath, RefusalsLeaveTheSharkAlive) {
  struct Case {
    const char* what;
    void (*change)(entity::Entity&);
    std::string text;
  };
  const Case cases[] = {
      {"no behaviour context",
       [](entity::Entity& e) {
         // Known to be absent, which differs from unknown; it exercises the inner of the two tests
         // in sfy_context.
         e.behavior_context = entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::nullopt);
       },
       "Mismatch"},
      {"a constructor sound attached", [](entity::Entity& e) { e.constructor_sound.emplace(); }, "Failed(\"constructor sound attachment\")"},
      {"its removal already asked for", [](entity::Entity& e) { e.state_flags.value |= 0x100000u; },
       "Failed(\"deferred destroy already pending\")"},
      {"its removal bit unknown", [](entity::Entity& e) { e.state_flags.known_mask &= ~0x100000u; },
       "Failed(\"death entry state\")"},
  };
  for (const Case& c : cases) {
    SharkWorld w;
    c.change(w.swimmer());
    // Copied after the case's change and before the kill, so the comparison measures the kill
    // alone.
    const auto context = w.swimmer().behavior_context;
    const auto died = w.kill();
    // An unexpected success becomes the word "settled" and fails as a plain text mismatch, without
    // reading an error that is not there.
    EXPECT_EQ(died ? std::string("settled") : death::debug_text(died.error()), c.text) << c.what;
    EXPECT_EQ(w.swimmer().behavior_context, context) << c.what;
    EXPECT_EQ(w.swimmer().state_flags.value & 0x4000u, 0u) << c.what;
    EXPECT_FALSE(w.dying_task()) << c.what;
  }
}

TEST(SharkDeath, TheDyingGraphWantsItsOtherTasksRetired) {
  SharkWorld w;
  ASSERT_TRUE(w.kill());
  entity::Entity& shark = w.swimmer();
  const auto dying = visit(shark);
  ASSERT_TRUE(dying);
  // The extra task is itself of the common dying family, so visit must refuse it for being alive
  // in Tertiary, not for its kind.
  shark.actor_tasks.replace_prepared_with_retirement(
      ActorTaskSlot::Tertiary,
      actor_task_dispatcher::ActorTaskRuntime::make<ActorTaskRuntimeFamily::CommonDying>(CommonDyingTaskState{}));
  EXPECT_FALSE(visit(shark)) << "a live Tertiary task";
  shark.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
  // The same id comes back once Tertiary is cleared: visit judges the slots afresh on each call
  // and Primary was left alone.
  EXPECT_EQ(visit(shark), dying);
}

TEST(SharkDeath, InViewADyingSharkEndsOnlyAfterNineSeconds) {
  SharkWorld w;
  ASSERT_TRUE(w.kill());
  ASSERT_NE(w.swimmer().state_flags.value & 0x2000000u, 0u) << "in view";
  // Frames until the scheduler prefix runs the shark.
  live::SharedFishTick t = w.tick();
  // The first tick plus at most eight more; if none of them runs the shark, the assertion after
  // the loop fails instead of looping on.
  for (int i = 0; i < 8 && t.outcome.kind == Kind::NotScheduled; ++i) t = w.tick();
  ASSERT_EQ(t.outcome.kind, Kind::Ran) << text(t);
  // Set 20 ms short of the limit, since a frame that runs adds 20: 8980 becomes 9000, which does
  // not yet stage the shark. The limit must be passed, so the following frame queues it.
  w.dying_task()->elapsed_ms = 8980;
  t = w.tick();
  ASSERT_EQ(t.outcome.kind, Kind::Ran) << text(t);
  ASSERT_EQ(w.dying_task()->elapsed_ms, 9000u);
  EXPECT_FALSE(w.queued()) << "exactly nine seconds";
  t = w.tick();
  ASSERT_EQ(t.outcome.kind, Kind::Ran) << text(t);
  EXPECT_TRUE(w.queued()) << "past nine seconds";
}

TEST(SharkDeath, OutOfViewADyingSharkIsStagedAtItsFirstFrame) {
  SharkWorld w;
  ASSERT_TRUE(w.kill());
  // Cleared after the kill, so the death is published as usual and only the dying frame sees the
  // shark out of view.
  w.swimmer().state_flags.value &= ~0x2000000u;
  live::SharedFishTick t = w.tick();
  for (int i = 0; i < 8 && t.outcome.kind == Kind::NotScheduled; ++i) t = w.tick();
  // No elapsed time is set here, so the queueing below cannot come from the nine second limit.
  ASSERT_EQ(t.outcome.kind, Kind::Ran) << text(t);
  EXPECT_TRUE(w.queued()) << "long before nine seconds";
}

}  // namespace
}  // namespace qel_game::shared_fish::dying::dying_test
