/*
 * Drives the shared retarget step through a test profile and checks what it leaves in the task,
 * the creature and the random generator. The fixture publishes a retarget task with a chosen
 * target and seed, each test runs one tick, and the task is then read back from its slot. The
 * generator's state serves as a count of draws, which shows how far the retarget rule got. The
 * last test leaves the step aside and compares the two ways of opening an exact visit on equal
 * copies of one task owner.
 */
#include "qel_game/families/common/native_ground_actor/live_primary.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "qel_game/families/common/native_ground_actor/task_visit.hpp"
#include "testkit/ground_walker.hpp"

namespace qel_game::native_ground_actor::live::live_primary_test {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using testkit::GroundWalker;
using wander_near_location::RawPositionWords;
using Type107 = testkit::WalkerProfile<107>;
// The family is named once for both publishing and reading, so the fixture's `get_if` matches what
// its constructor stored.
constexpr auto RETARGET = ActorTaskRuntimeFamily::SharedRetarget;

// A walker whose Primary task is a shared retarget, at raw (x, y, z).
struct Retargeting : GroundWalker {
  Retargeting(std::int32_t x, std::int32_t y, std::int32_t z, RawPositionWords target, std::uint32_t seed) {
    // Raw positions are 256ths of a unit: raw 1000 is 3.90625. A float holds these quotients
    // exactly, so the step gets the same raw numbers back.
    actor().position = {static_cast<float>(x) / 256.0f, static_cast<float>(y) / 256.0f, static_cast<float>(z) / 256.0f};
    SharedRetargetTaskState task;
    task.private_state = w.target;
    // The rest of the private state comes from the walker's own target, and this one field is
    // replaced by the case's.
    task.private_state.target_position_raw = target;
    task.lifetime_ms = 1000;
    actor().actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary, ActorTaskRuntime::make<RETARGET>(task));
    fx.random.state = seed;
  }
  // Expects a retarget task in the Primary slot and dereferences without a check, so it cannot be
  // called once a test has emptied the slot or published another family.
  const SharedRetargetTaskState& task() {
    const auto id = *actor().actor_tasks.task_in_slot(ActorTaskSlot::Primary);
    return *actor().actor_tasks.wrappers().find(id)->state->get_if<RETARGET>();
  }
  // Changes the published task in place, which keeps its identity and its wrapper flags.
  SharedRetargetTaskState& task_mut() { return const_cast<SharedRetargetTaskState&>(task()); }
};

// The retarget rule, seen through a mover that refuses to run (so that the
// task's new target and the generator are the rule's alone).
TEST(SharedRetargetStep, KeepsOrReplacesTheTargetAroundTheCreature) {
  struct Case {
    const char* what;
    std::int32_t actor_x;
    RawPositionWords target;
    std::uint32_t seed;
    // The new target keeps the creature's y, 500, and moves x and z. In the first case x goes from
    // 1000 to 1948 and z from 2100 to 399.
    RawPositionWords expected_target;
    // The state after the rule tells which path ran. From 12345, one draw gives 2644521496 (the
    // gate alone) and two give 1255958651 (a near target, replaced without the gate). From 8, the
    // gate and two more draws end at 20429437.
    std::uint32_t expected_seed;
  };
  // The limit is 768 raw units, and being nearer than that on x is enough: 1767 - 1000 = 767 is
  // near although z is 768 away, while 768 on both axes is far. Distances wrap at 65536, so from
  // 65000 to 200 is 200 + 65536 - 65000 = 736. The new x wraps too: 65000 + 948 - 65536 = 412.
  const Case cases[] = {
      {"near on x: two draws", 1000, {1500, 0, 5000}, 12345, {1948, 500, 399}, 1255958651},
      {"far, the gate keeps", 1000, {3000, 0, 5000}, 12345, {3000, 0, 5000}, 2644521496u},
      {"far, the gate fires", 1000, {3000, 0, 5000}, 8, {425, 500, -1958}, 20429437},
      {"768 on both axes is far", 1000, {1768, 0, 2868}, 12345, {1768, 0, 2868}, 2644521496u},
      {"767 on x is near", 1000, {1767, 0, 2868}, 12345, {1948, 500, 399}, 1255958651},
      {"the distance wraps: 65000 against 200 is 736", 65000, {200, 0, 5000}, 12345,
       {static_cast<std::int16_t>(65000 + 5044 - 4096 - 65536), 500, 399}, 1255958651},
  };
  for (const Case& c : cases) {
    Retargeting g(c.actor_x, 500, 2100, c.target, c.seed);
    // The refusal flag belongs to the profile type and outlives this case. It is cleared right
    // after the tick, before the first ASSERT, since a failing ASSERT leaves the test at once and
    // later tests would inherit the refusal.
    Type107::metadata_refused = true;
    const PrimaryStepResult r = tick_primary<Type107>(g.actor(), g.step_input(), g.fx);
    Type107::metadata_refused = false;
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error(), NativeGroundActorBlock::metadata()) << c.what;
    EXPECT_EQ(g.task().private_state.target_position_raw, c.expected_target) << c.what;
    EXPECT_EQ(g.fx.random.state, c.expected_seed) << c.what;
    // Clock and target were written when the visit opened, so they stay although the mover
    // refused.
    EXPECT_EQ(g.task().elapsed_ms, 20u) << c.what;
  }
}

TEST(SharedRetargetStep, AsksForANewBehaviourOnlyPastTheLifetime) {
  struct Case {
    const char* what;
    std::uint32_t elapsed_ms;
    std::uint32_t step_micros;
    bool reselect;
    std::uint32_t elapsed_after;
  };
  // The lifetime is the fixture's 1000 ms. The last case starts exactly on it: 999 us hold no
  // whole millisecond, so the clock stays at 1000 and the task goes on.
  const Case cases[] = {
      {"elapsed equal to the lifetime goes on", 980, 20000, false, 1000},
      {"one millisecond more reselects", 981, 20000, true, 1001},
      {"999 us add nothing", 1000, 999, false, 1000},
  };
  for (const Case& c : cases) {
    Retargeting g(0x4000, 384, 0x4000, {0x5000, 0, 0x4000}, 9);
    g.task_mut().elapsed_ms = c.elapsed_ms;
    NativeGroundStepInput input = g.step_input();
    // Only the step's time is varied; the rest of the input is the walker's usual one.
    input.step_micros = c.step_micros;
    const PrimaryStepResult r = tick_primary<Type107>(g.actor(), input, g.fx);
    ASSERT_TRUE(r.has_value()) << c.what << ": " << debug_text(r.error());
    EXPECT_EQ(*r, c.reselect) << c.what;
    EXPECT_EQ(g.task().elapsed_ms, c.elapsed_after) << c.what;
  }
}

TEST(SharedRetargetStep, WritesTheMoversTargetBackAndDrivesTheCreature) {
  Retargeting g(0x4000, 384, 0x4000, {0x5000, 0, 0x4000}, 12345);
  const std::array<float, 3> before = g.actor().velocity;
  const PrimaryStepResult r = tick_primary<Type107>(g.actor(), g.step_input(), g.fx);
  ASSERT_TRUE(r.has_value()) << debug_text(r.error());
  EXPECT_FALSE(*r);
  EXPECT_NE(g.actor().velocity, before);
  // The task is out of its visit and keeps the target the step chose.
  const auto id = *g.actor().actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  // A flag left set would make the next tick's visit refuse with the graph block.
  EXPECT_FALSE(g.actor().actor_tasks.wrappers().find(id)->flags.in_callback);
  // The mover's own target and the task's must agree after the copy back, or the next frame would
  // start from a different target than the one just walked toward.
  EXPECT_EQ(g.actor().kl_mover->sub_l_target_raw, g.task().private_state.target_position_raw);
}

// A profile whose allocation check retires the Primary task, as a mover
// effect that ends the creature's task would.
struct RetiringType107 : testkit::WalkerProfile<107> {
  static bool allocation_authenticates(const entity::Entity& e) {
    // The hook receives a const entity, hence the cast. Clearing the slot here retires the task
    // while its visit is open, and the base profile still answers the check.
    const_cast<entity::Entity&>(e).actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Primary);
    return testkit::WalkerProfile<107>::allocation_authenticates(e);
  }
};

TEST(SharedRetargetStep, SlotsItDoesNotServe) {
  struct Case {
    const char* what;
    void (*setup)(Retargeting&);
    std::optional<NativeGroundActorBlock> block;  // none: success without reselection
    // Whether the generator moved. These slots are turned away before the retarget rule runs, so
    // the seed of 9 has to survive.
    bool draws;
  };
  const Case cases[] = {
      {"empty Primary slot", [](Retargeting& g) { g.actor().actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Primary); },
       std::nullopt, false},
      {"another family, no behaviour",
       [](Retargeting& g) {
         g.actor().actor_tasks.replace_prepared_with_retirement(
             ActorTaskSlot::Primary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::RunAway>());
       },
       NativeGroundActorBlock::graph(), false},
      {"another family in a behaviour",
       [](Retargeting& g) {
         entity_behavior::BehaviorContextRuntime context;
         context.descriptor = entity_behavior::BehaviorDescriptorIdentity::named(*entity_behavior::behavior_program(6));
         context.style_table_index_raw_at_0x10 = 2;
         g.actor().behavior_context =
             entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(context);
         g.actor().actor_tasks.replace_prepared_with_retirement(
             ActorTaskSlot::Primary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::RunAway>());
       },
       NativeGroundActorBlock{ground_block::BehaviorTransition{6, 2}}, false},
      {"task already in a visit",
       [](Retargeting& g) {
         const auto id = *g.actor().actor_tasks.task_in_slot(ActorTaskSlot::Primary);
         // Sets the flag directly on the wrapper, so the family check passes and the refusal comes
         // from opening the visit.
         const_cast<actor_task_owner::ActorTaskWrapper<ActorTaskRuntime>*>(g.actor().actor_tasks.wrappers().find(id))
             ->flags.in_callback = true;
       },
       NativeGroundActorBlock::graph(), false},
  };
  for (const Case& c : cases) {
    Retargeting g(0x4000, 384, 0x4000, {0x5000, 0, 0x4000}, 9);
    c.setup(g);
    const PrimaryStepResult r = tick_primary<Type107>(g.actor(), g.step_input(), g.fx);
    if (c.block) {
      ASSERT_FALSE(r.has_value()) << c.what;
      EXPECT_EQ(r.error(), *c.block) << c.what << ": " << debug_text(r.error());
    } else {
      // Compares the whole result, so an error fails here as well as a true.
      EXPECT_EQ(r, PrimaryStepResult(false)) << c.what;
    }
    EXPECT_EQ(g.fx.random.state != 9u, c.draws) << c.what;
  }

  Retargeting retired(0x4000, 384, 0x4000, {0x5000, 0, 0x4000}, 9);
  // Needs another profile type, so it stands outside the table. The opening succeeds this time,
  // and the graph block comes from finishing the visit of a task that is gone.
  const PrimaryStepResult r = tick_primary<RetiringType107>(retired.actor(), retired.step_input(), retired.fx);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), NativeGroundActorBlock::graph());
  EXPECT_TRUE(retired.actor().actor_tasks.wrappers().empty());
}

// A step's visit of its own task's state leaves the owner exactly as the
// visit that moves the state out and back does, open or refused alike, and
// the visit then finishes the same way.
TEST(VisitOfOwnState, LeavesTheOwnerAsTheMovingVisitDoes) {
  using actor_task_dispatcher::ActorTasks;
  using actor_task_owner::ActorTaskId;
  // The payload is a bare number, so a visit that changed the wrong task shows up as a 4 where the
  // 3 was, or as a 7 that did not become 8.
  const auto beamer = [](std::uint16_t n) { return ActorTaskRuntime::make<ActorTaskRuntimeFamily::RemoteBeamer>(n); };
  // Adds 1 to the beamer's number and reads it.
  const auto bump = [](ActorTaskRuntime& state) -> std::optional<std::uint16_t> {
    auto* n = state.get_if<ActorTaskRuntimeFamily::RemoteBeamer>();
    // A state of another family gives an empty result and is left alone.
    if (n == nullptr) return std::nullopt;
    return ++*n;
  };
  struct Case {
    const char* what;
    ActorTaskSlot slot;
    // Asks for id + 1 instead of the id that publishing returned.
    bool other_id;
    bool in_callback;
    bool retired;
  };
  const Case cases[] = {
      {"the slot's live task", ActorTaskSlot::Secondary, false, false, false},
      {"another slot", ActorTaskSlot::Primary, false, false, false},
      {"another identity", ActorTaskSlot::Secondary, true, false, false},
      {"a task already in its callback", ActorTaskSlot::Secondary, false, true, false},
      {"a task retired from its slot", ActorTaskSlot::Secondary, false, false, true},
  };
  for (const Case& c : cases) {
    ActorTasks owner;
    // Primary holds a beamer as well, so the "another slot" case finds a live task of the right
    // family there and has to be refused by identity.
    owner.replace_prepared_with_retirement(ActorTaskSlot::Primary, beamer(3));
    const ActorTaskId id = owner.replace_prepared_with_retirement(ActorTaskSlot::Secondary, beamer(7));
    if (c.in_callback) owner.open_callback_window(id);
    if (c.retired) owner.clear_slot_with_retirement(ActorTaskSlot::Secondary);
    const ActorTaskId named = c.other_id ? id + 1 : id;
    // Copied after the setup and before either visit, so both ways start from the same owner.
    ActorTasks moved = owner;
    const auto by_moving = moved.begin_exact_visit_with(c.slot, named, bump);
    const auto in_place = begin_visit_of_own_state(owner, c.slot, named, bump);
    EXPECT_EQ(in_place, by_moving) << c.what;
    // Compared twice: here with the visit still open, which covers the callback flag and the state
    // in the wrapper, and again after the finish.
    EXPECT_TRUE(owner == moved) << c.what;
    EXPECT_EQ(owner.finish_exact_visit(named), moved.finish_exact_visit(named)) << c.what;
    EXPECT_TRUE(owner == moved) << c.what;
  }
}

}  // namespace qel_game::native_ground_actor::live::live_primary_test
