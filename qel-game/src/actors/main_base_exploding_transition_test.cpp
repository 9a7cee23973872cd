/*
 * Runs the end of the exploding countdown against a real store and compares the outcome as text.
 * The Countdown fixture is a state in which every check passes, and each refusal case spoils it in
 * one respect. The first test thereby fixes which check answers and that a refusal leaves the
 * person unchanged. The second follows the untimed path to completion and looks at what was
 * written.
 */
#include "qel_game/actors/main_base_exploding_transition.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "testkit/doubles/player_hit.hpp"

namespace qel_game::entity::main_base_exploding_transition_test {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;

constexpr std::uint32_t PERSON = 7;
// The high half of the lease: with person 7 the lease reads 0x500000007, and a word of 6 makes it
// 0x600000007.
constexpr std::uint32_t LEASE_WORD = 5;

// A person counting down to its explosion under the Exploding Person
// program, its countdown task in Primary and a task in each other slot; its
// owner's step has run past the 1000 ms of the timed phase.
struct Countdown {
  EntityManager store;
  ExplodingTransitionOwner owner;
  ExplodingTransitionStep step;

  // Order matters: the lease word is set before the lease is read, and the entity is appended
  // before the store is asked for it.
  Countdown() {
    store.lease_high_word = LEASE_WORD;
    Entity e;
    e.id = PERSON;
    e.entity_type = 9;
    // Every bit is known and clear, which is what the bit 12 and bit 20 checks need to pass.
    e.state_flags = {0, 0xFFFFFFFFu};
    e.behavior_context = RetailOptional<entity_behavior::BehaviorContextRuntime>::known(testkit::audited_context(14));
    // The id given to the new task is kept, because both the owner and the step must name it.
    const auto task = e.actor_tasks.replace_prepared_with_retirement(
        ActorTaskSlot::Primary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::ExplodingPerson>(
                                    ExplodingPersonTaskState{.duration_ms = 1000, .elapsed_ms = 1200, .payload = 44}));
    // The side tasks play no part in the checks; they are there to show that completion empties
    // all the slots.
    e.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Secondary,
                                                   ActorTaskRuntime::make<ActorTaskRuntimeFamily::CommonDying>());
    e.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Tertiary,
                                                   ActorTaskRuntime::make<ActorTaskRuntimeFamily::CommonDying>());
    store.append_live_entity(std::move(e));
    owner = {store.actor_lease(PERSON), PERSON, task};
    // Phase 1 with 1200 elapsed is past 1000, and duration, elapsed and payload repeat the task's
    // own values. Routine and tag stay 0, as the timed phase does not read them.
    step = {.task_id = task, .duration = 1000, .phase = 1, .elapsed = 1200, .expected_payload = 44};
  }
  // Looks the person up afresh on each call and needs it to be in the store. The "person gone"
  // case therefore changes the owner's id and leaves the entity in place.
  Entity& person() { return *store.find_entity(PERSON); }
  std::string run() { return debug_text(complete_main_base_abort_type9_exploding_transition(store, owner, step)); }
};

TEST(MainBaseExplodingTransition, TheFirstFailingCheckAnswers) {
  struct Case {
    const char* name;
    std::function<void(Countdown&)> change;
    std::string expected;
  };
  // The cases run roughly in the order of the checks. A case that spoils one thing proves its own
  // check, since all the earlier ones still pass.
  const Case cases[] = {
      {"step done", [](Countdown& c) { c.step.done = true; }, "AlreadyCompleted"},
      {"another task", [](Countdown& c) { c.step.task_id += 1; }, "TaskMismatch"},
      {"step duration", [](Countdown& c) { c.step.duration = 999; }, "DurationMismatch(999)"},
      {"timed phase at exactly 1000", [](Countdown& c) { c.step.elapsed = 1000; }, "StepNotFinished"},
      {"untimed phase, other routine", [](Countdown& c) { c.step.phase = 2; }, "StepNotFinished"},
      {"person gone", [](Countdown& c) { c.owner.entity_id = 99; }, "EntityMissing"},
      {"store rebuilt", [](Countdown& c) { c.store.lease_high_word = 6; },
       "AllocationChanged { expected: 0x500000007, found: 0x600000007 }"},
      {"countdown not in Primary",
       [](Countdown& c) { c.person().actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Primary); }, "TaskNotPrimary"},
      {"task duration",
       [](Countdown& c) {
         // Swaps in a 900 ms task and gives its new id to both owner and step. Without that the
         // run would stop at TaskMismatch or TaskNotPrimary and never reach the task's duration.
         c.person().actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Primary);
         c.owner.task_id = c.step.task_id = c.person().actor_tasks.replace_prepared_with_retirement(
             ActorTaskSlot::Primary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::ExplodingPerson>(
                                         ExplodingPersonTaskState{.duration_ms = 900, .elapsed_ms = 1200, .payload = 44}));
       },
       "DurationMismatch(900)"},
      {"elapsed differs", [](Countdown& c) { c.step.elapsed = 1300; }, "ElapsedMismatch { step: 1300, task: 1200 }"},
      {"payload differs", [](Countdown& c) { c.step.expected_payload = 45; }, "PayloadMismatch"},
      {"no behaviour", [](Countdown& c) { c.person().behavior_context = {}; }, "TerminalContextUnavailable"},
      {"another program",
       [](Countdown& c) {
         // A context that is present but belongs to another program is refused in the same way as
         // a missing one.
         c.person().behavior_context =
             RetailOptional<entity_behavior::BehaviorContextRuntime>::known(testkit::audited_context(12));
       },
       "TerminalContextUnavailable"},
      {"bit 12 unknown", [](Countdown& c) { c.person().state_flags.known_mask &= ~(1u << 12); }, "Bit12Unknown"},
      {"bit 12 set", [](Countdown& c) { c.person().state_flags.value |= 1u << 12; }, "Bit12Set"},
      {"bit 20 unknown", [](Countdown& c) { c.person().state_flags.known_mask &= ~(1u << 20); }, "Bit20Unknown"},
      {"bit 20 set", [](Countdown& c) { c.person().state_flags.value |= 1u << 20; }, "Bit20Set"},
      {"queued already", [](Countdown& c) { c.store.queue_actor_deferred_destroy(PERSON); }, "DestroyAlreadyPending"},
  };
  for (const Case& c : cases) {
    // A new fixture for each case, so one change cannot leak into the next.
    Countdown w;
    c.change(w);
    // Copied after the change and before the run, so the comparison shows only what the run itself
    // did.
    const Entity before = w.person();
    EXPECT_EQ(w.run(), c.expected) << c.name;
    if (const Entity* e = w.store.find_entity(PERSON)) {
      EXPECT_EQ(*e, before) << c.name;
    }
  }
  // A task without an expected payload is not asked for one.
  Countdown free;
  // The rest is the untouched fixture, so this also shows the timed path completing, with the
  // step's tag and routine still 0.
  free.step.expected_payload.reset();
  EXPECT_EQ(free.run(), "Completed { tag: 0, routine: 0x0, entity_id: 7 }");
}

TEST(MainBaseExplodingTransition, TheCountdownsEndLeavesThePersonForRemoval) {
  Countdown w;
  // Phase 0 is not the timed one, so the routine and tag set below are what make the step count as
  // finished.
  w.step.phase = 0;
  w.step.routine = 0x4BE138;
  w.step.tag = 0x9C01;
  EXPECT_EQ(w.run(), "Completed { tag: 39937, routine: 0x4BE138, entity_id: 7 }");
  const Entity& e = w.person();
  for (const auto slot : actor_task_owner::ACTOR_TASK_SLOTS) EXPECT_FALSE(e.actor_tasks.task_in_slot(slot));
  // The mask covers bits 17, 18 and 20; of these only bit 20 may be set after the removal mark.
  EXPECT_EQ(e.state_flags.value & 0x160000u, 0x100000u);
  EXPECT_EQ(w.store.actor_terminal_queue, std::vector<std::uint32_t>{PERSON});
  const auto* style = (*e.behavior_context.known_value())->active_style.audited();
  ASSERT_NE(style, nullptr);
  EXPECT_EQ(style->variant, 1);  // the Exploding Person's terminal style
  // Its countdown is gone: the same end again is refused.
  EXPECT_EQ(w.run(), "TaskNotPrimary");
}

}  // namespace qel_game::entity::main_base_exploding_transition_test
