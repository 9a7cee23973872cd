/*
 * Checks the wandering step, the rule for following transitions and the mass word. The wandering
 * tests put a shared retarget task into the Primary slot, replace the mover's frame machine with a
 * scripted one, and fix the random generator's state so that each retarget draw is known. They
 * then read the task back from the actor, because the clock and the target must have been stored
 * there and not only in the step's working copy.
 */
#include "qel_game/families/intro2_type17/live.hpp"

#include <gtest/gtest.h>

#include "testkit/doubles/scripted_frame_machine.hpp"
#include "testkit/flee_families_world.hpp"
#include "testkit/world_random.hpp"

namespace qel_game::intro2_type17::live {
namespace {

namespace atd = actor_task_dispatcher;
using actor_task_owner::ActorTaskSlot;
using testkit::ScriptedFrameMachine;
using testkit::Type17FleeWorld;

// The opening world's type-17 actor wandering: a shared retarget task of
// `duration` ms that has run `total` ms, its target `target`.
struct WanderWorld : Type17FleeWorld {
  // Replaces whatever the Primary slot held, so the task's clock, duration and target are exactly
  // the ones given.
  WanderWorld(std::uint32_t total, std::uint32_t duration, wander_near_location::RawPositionWords target) {
    SharedRetargetTaskState task;
    task.elapsed_ms = total;
    task.lifetime_ms = duration;
    task.private_state.target_position_raw = target;
    actor().actor_tasks.replace_prepared_with_retirement(
        ActorTaskSlot::Primary, atd::ActorTaskRuntime::make<atd::ActorTaskRuntimeFamily::SharedRetarget>(task));
  }
  // Looks the task up afresh at each call, so it shows what the last step stored. It must be a
  // shared retarget task: the pointer is not checked.
  const SharedRetargetTaskState& task() {
    return *actor().actor_task_state(ActorTaskSlot::Primary)->get_if<atd::ActorTaskRuntimeFamily::SharedRetarget>();
  }
};

// The actor stands at raw (0x4000, 0x4000); a target 0x1000 away on both axes is kept by a gate draw with a bit of 0x3F0000.
constexpr wander_near_location::RawPositionWords FAR_TARGET{0x5000, 0, 0x5000};

// The limit is tested from both sides with a 20 ms frame: 980 + 20 = 1000 equals the duration and
// goes on, 981 + 20 = 1001 has passed it. In the third case time is plentiful and only the failure
// to move asks for a new behaviour.
TEST(Type17DefaultPrimary, TheTaskEndsWhenItsTimeHasPassedOrTheActorStops) {
  const struct {
    const char* what;
    std::uint32_t total;  // before the frame's 20 ms
    std::uint32_t duration;
    ScriptedFrameMachine::End end;
    bool reselect;
  } cases[] = {
      {"time equal to the duration", 980, 1000, ScriptedFrameMachine::End::Complete, false},
      {"one millisecond more", 981, 1000, ScriptedFrameMachine::End::Complete, true},
      {"the actor did not move", 0, 1000, ScriptedFrameMachine::End::EndedAtPrelude, true},
  };
  for (const auto& c : cases) {
    WanderWorld w(c.total, c.duration, FAR_TARGET);
    w.fx.random.state = 1;  // its next draw has a bit of the gate: the far target is kept
    ScriptedFrameMachine script({}, c.end);
    const Intro2Type17StepResult ticked = tick_primary(w.actor(), w.record, w.context(&script), w.fx);
    ASSERT_TRUE(ticked) << c.what;
    EXPECT_EQ(*ticked, c.reselect) << c.what;
    // The clock advances even when the actor did not move.
    EXPECT_EQ(w.task().elapsed_ms, c.total + 20) << c.what;
    EXPECT_EQ(w.task().private_state.target_position_raw, FAR_TARGET) << c.what;
    // Asking for a new behaviour does not retire the task: it stays alive in its slot until the
    // caller acts on the answer.
    EXPECT_TRUE(w.actor().actor_tasks.wrappers().find(*w.actor().actor_tasks.task_in_slot(ActorTaskSlot::Primary))
                    ->flags.alive)
        << c.what;
  }
}

TEST(Type17DefaultPrimary, ANearTargetIsReplacedAndTheMoverWalksTowardIt) {
  // The target is 0x100 = 256 raw units away on both axes, below the 768 at which a target counts
  // as far.
  WanderWorld w(0, 1000, {0x4100, 0, 0x4100});
  ScriptedFrameMachine script;
  ASSERT_TRUE(tick_primary(w.actor(), w.record, w.context(&script), w.fx));
  ASSERT_TRUE(script.started());
  EXPECT_NE(w.task().private_state.target_position_raw, (wander_near_location::RawPositionWords{0x4100, 0, 0x4100}));
}

TEST(Type17DefaultPrimary, AFarTargetIsKeptAndANewOneLiesAboutTheActorWrappingInSixteenBits) {
  using Words = wander_near_location::RawPositionWords;
  // Keeps the low 16 bits and reads them as signed, as the route stores them: 65000 becomes -536.
  const auto word = [](std::int32_t v) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(v)); };
  // The first draw puts the new target's x this far from the actor: (draw >> 19) - 4096.
  const auto offset_draw = [](std::int32_t offset) { return static_cast<std::uint32_t>(offset + 4096) << 19; };
  // Raw units are 1/256 of a position unit, so x = 64.0 stands at 0x4000. One axis nearer than 768
  // is enough to replace the target, in either direction; the gate is drawn only when both axes
  // are far.
  const struct {
    const char* what;
    float actor_x;
    Words target;
    std::uint32_t next_draw;  // the generator's next state
    std::optional<std::int16_t> new_x;  // none: the target is kept
  } cases[] = {
      {"768 on both axes, the gate drawing a bit of 0x3F0000", 64.0f, {word(0x4000 + 768), 0, word(0x4000 + 768)},
       0x00010000, std::nullopt},
      {"767 on x: a new target from the first draw, no gate", 64.0f, {word(0x4000 + 767), 0, word(0x4000 + 768)},
       offset_draw(100), word(0x4000 + 100)},
      {"767 on z the other way", 64.0f, {word(0x4000 + 768), 0, word(0x4000 - 767)}, offset_draw(-4096),
       word(0x4000 - 4096)},
      {"65000 + 1000 wraps to 464", 65000.0f / 256.0f, {word(65000), 0, word(0x4000)}, offset_draw(1000), 464},
  };
  for (const auto& c : cases) {
    WanderWorld w(0, 1000, c.target);
    w.actor().position.set(0, c.actor_x);
    // Sets the state that precedes the wanted draw, since the generator steps before its value is
    // used.
    w.fx.random.state = testkit::world_random_state_before(c.next_draw);
    // Follows the generator one step past the first draw, to find the value from which the new z
    // must come.
    qel_formats::world_random::WorldRandom second{c.next_draw};
    second.next();
    ScriptedFrameMachine script({}, ScriptedFrameMachine::End::Complete);
    ASSERT_TRUE(tick_primary(w.actor(), w.record, w.context(&script), w.fx)) << c.what;
    const Words after = w.task().private_state.target_position_raw;
    if (!c.new_x) {
      EXPECT_EQ(after, c.target) << c.what;
      continue;
    }
    EXPECT_EQ(after[0], *c.new_x) << c.what;
    // The actor's z is left at raw 0x4000, so z is checked by the same formula on the second draw.
    // This also pins the order: x takes the first draw and z the second.
    EXPECT_EQ(after[2], word(0x4000 + static_cast<std::int32_t>(second.state >> 19) - 4096)) << c.what;
  }
}

// The neighbours 0x4BE115 and 0x4BE117 guard against the two identities being tested as a range or
// by a mask.
TEST(Type17FollowingTransition, OnlyTheTwoKeepingIdentitiesKeepTheBehaviour) {
  const struct {
    std::uint32_t identity;
    bool reselects;
  } cases[] = {{0x4BE114, false}, {0x4BE115, true}, {0x4BE116, false}, {0x4BE117, true}, {0x4BE130, true}};
  for (const auto& c : cases) EXPECT_EQ(following_transition_reselects(c.identity), c.reselects) << std::hex << c.identity;
}

TEST(Type17DefaultPrimary, AnEmptySlotAsksNothingAndAnotherTaskEndsTheFrame) {
  Type17FleeWorld empty;
  ScriptedFrameMachine script;
  const Intro2Type17StepResult idle = tick_primary(empty.actor(), empty.record, empty.context(&script), empty.fx);
  ASSERT_TRUE(idle);
  EXPECT_FALSE(*idle);
  // With no task the mover must not even start, so false here means that nothing ran.
  EXPECT_FALSE(script.started());

  Type17FleeWorld fleeing;
  fleeing.add_threat(40.0f);
  // Puts a task of another kind where the wandering step expects its own.
  fleeing.flee(Type17FleeWorld::ACTOR, 0x100);
  const Intro2Type17StepResult other = tick_primary(fleeing.actor(), fleeing.record, fleeing.context(&script), fleeing.fx);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), Intro2Type17Block{type17_block::Graph{}});  // no behaviour to name
  EXPECT_FALSE(script.started());
}

TEST(Type17DefaultPrimary, TheMoversRefusalsPassThroughAndTheVisitEnds) {
  WanderWorld w(0, 1000, FAR_TARGET);
  // A zero custody word makes the mover refuse, after the visit to the task has already been
  // opened.
  w.record.sub_d.custody_word = 0;
  ScriptedFrameMachine script;
  const Intro2Type17StepResult ticked = tick_primary(w.actor(), w.record, w.context(&script), w.fx);
  ASSERT_FALSE(ticked);
  EXPECT_EQ(ticked.error(), Intro2Type17Block{type17_block::Runtime{"Sub-D custody"}});
  const auto* wrapper = w.actor().actor_tasks.wrappers().find(*w.actor().actor_tasks.task_in_slot(ActorTaskSlot::Primary));
  // A mark left set would make the task look as if it were still running, and `completed_boundary`
  // accepts no such task.
  EXPECT_FALSE(wrapper->flags.in_callback);
}

// With a type mass of 100 the adjustments -100 and -99 give sums of 0 and 1, both reported as 1,
// and -98 gives 2. The last case, 65280 + 100 = 65380, shows that a large sum is kept as unsigned
// and not taken for a negative mass.
TEST(Type17MassWord, ASumOfZeroOrOneIsRaisedToOne) {
  const struct {
    std::uint16_t adjustment;
    std::uint16_t mass;
  } cases[] = {{static_cast<std::uint16_t>(-100), 1}, {static_cast<std::uint16_t>(-99), 1},
               {static_cast<std::uint16_t>(-98), 2}, {0, 100}, {0xFF00, static_cast<std::uint16_t>(100 + 0xFF00)}};
  for (const auto& c : cases) EXPECT_EQ(type17_mass_word(100, c.adjustment), c.mass) << c.adjustment;
}

}  // namespace
}  // namespace qel_game::intro2_type17::live
