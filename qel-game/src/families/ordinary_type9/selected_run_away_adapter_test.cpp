/*
 * Checks the Run Away adapter at two levels: single fleeing steps called directly, and whole
 * dispatcher ticks that bring a task to its end. The Fleeing fixture joins a real adapter and task
 * owner to doubles for the mover and the production's root transition, which record what they were
 * asked and answer what a test sets. Step tests read the returned identity and the recorded mover
 * calls; tick tests read the recorded root requests. An unchanged generator state serves as proof
 * that no random word was drawn.
 */
#include "qel_game/families/ordinary_type9/selected_run_away_adapter.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "qel_game/families/common/actor_task_dispatcher/entry.hpp"
#include "testkit/doubles/person_root_doubles.hpp"
#include "testkit/fatal_stop_text.hpp"

namespace qel_game::selected_run_away_adapter::selected_run_away_adapter_test {

using actor_task_dispatcher::ActorTaskCallbackTiming;
using actor_task_dispatcher::ActorTaskRuntime;
using selected_root_adapter::PersonNearbyActor;
using selected_root_adapter::RawPositionWords;
using F = actor_task_dispatcher::ActorTaskRuntimeFamily;
using Error = OrdinaryType9RunAwayAdapterError;

// Differs from the person's own id, 5, and from 78, which a case below uses for an actor that is
// not in the list.
constexpr std::uint32_t THREAT = 77;
// Words above 0x7FFF don't fit a signed 16-bit value, and brace initialisation would reject them
// without this cast.
constexpr std::int16_t raw(std::uint16_t word) { return static_cast<std::int16_t>(word); }

// A fleeing person at `self` and its threat, live and reachable, at `threat`.
struct Fleeing {
  qel_formats::world_random::WorldRandom random{99};
  testkit::PersonMoverDouble<Error> mover;
  testkit::RunAwayRootTransitionsDouble root;
  // The adapter looks at this vector rather than at a copy: a test below edits an entry after
  // construction and expects the step to see it. Adding entries later could move the storage.
  std::vector<PersonNearbyActor> actors;
  SelectedRunAwayAdapter adapter;
  ActorTasks owner;
  RunAwayTaskState task;

  Fleeing(RawPositionWords self, RawPositionWords threat, std::int32_t half_size) {
    actors.push_back({.id = 5, .position = self});
    // Passes each check of the step: the first word is not zero, bit 0x4000 is set in the second
    // and clear in the first.
    actors.push_back({.id = THREAT, .flags_first = 1, .flags_second = 0x4000, .position = threat});
    // The adapter keeps pointers to members of this object, so a copied or moved Fleeing would
    // still point into the old one.
    adapter.random = &random;
    adapter.mover = &mover;
    adapter.position = self;
    adapter.actor_id = 5;
    adapter.actors = actors;
    adapter.flee_box_half_size = half_size;
    adapter.root = &root;
    adapter.records.collision = {0, 0x1000};  // the root-transition gate open
    task.private_state.tracked_entity_handle = THREAT;
    // A recognisable target, so a test can tell if the mirrored point has leaked into the task's
    // state.
    task.private_state.target_position_raw = {1, 2, 3};
    // Period 0 is below 1024, so by default a step draws nothing.
    task.audio = RunAwayAuthoredAudio{85, 0};
  }
  std::expected<actor_task_dispatcher::RunAwayCallbackSuccess, Error> step(ActorTaskCallbackTiming timing = {20000,
                                                                                                              0}) {
    // Calls the step without the dispatcher: no time is added to the task and the result is not
    // written back, so repeated steps start from the same `task`.
    return adapter.run_away_callback(owner, {ActorTaskSlot::Primary, 1}, {}, task, timing);
  }
};

TEST(SelectedRunAwayAdapter, TheFleeBoxHoldsAThreatNearerThanItsHalfSizeOnEveryAxis) {
  struct Case {
    const char* what;
    RawPositionWords self, threat;
    std::int32_t half_size;
    bool inside;
  };
  // The comparison is strict: a distance of 0x100 is not below a half size of 0x100, while 0xFF
  // is. For -1 even a distance of 0 is outside, and the wrapped pair is 0x20 apart, so it needs a
  // half size of 0x21.
  const Case cases[] = {
      {"h away on x is outside", {0, 0, 0}, {0x100, 0, 0}, 0x100, false},
      {"one less than h is inside", {0, 0, 0}, {0xFF, 0, 0}, 0x100, true},
      {"h away on z is outside", {0, 0, 0}, {0, 0, 0x100}, 0x100, false},
      {"h = 0 holds any threat", {0, 0, 0}, {raw(0x7000), raw(0x8000), 0x100}, 0, true},
      {"a negative h holds none", {0, 0, 0}, {0, 0, 0}, -1, false},
      {"0xFFF0 against 0x0010 is 0x20 apart", {0x0010, 0, 0}, {raw(0xFFF0), 0, 0}, 0x20, false},
      {"... and inside a box of 0x21", {0x0010, 0, 0}, {raw(0xFFF0), 0, 0}, 0x21, true},
  };
  for (const Case& c : cases) {
    Fleeing f(c.self, c.threat, c.half_size);
    const auto out = f.step();
    ASSERT_TRUE(out) << c.what;
    // Asserted rather than expected, because the lines below index the first call.
    ASSERT_EQ(f.mover.calls.size(), 1u) << c.what;
    // The identity for the inside cases relies on the mover double answering "running" unless told
    // otherwise.
    EXPECT_EQ(out->identity, c.inside ? RUN_AWAY_INSIDE_RUNNING : RUN_AWAY_OUTSIDE) << c.what;
    EXPECT_EQ(f.mover.calls[0].mode, c.inside ? 0 : 1) << c.what;
    // Inside, the mover tracks nothing and heads for the mirrored point; the
    // task keeps its own threat and target either way.
    EXPECT_EQ(f.mover.calls[0].target.tracked_entity_handle, c.inside ? 0u : THREAT) << c.what;
    EXPECT_EQ(out->private_state.tracked_entity_handle, THREAT) << c.what;
    EXPECT_EQ(out->private_state.target_position_raw, (RawPositionWords{1, 2, 3})) << c.what;
  }
}

TEST(SelectedRunAwayAdapter, InsideTheBoxThePersonRunsForThePointMirroredThroughItself) {
  // Half size 0 puts the threat inside at any distance. The mirrored words are 0x12000 - 0x1000 =
  // 0x1000 after wrapping, 0x0020 - 0xFFF0 = 0x0030, and 0 - 5 = 0xFFFB.
  Fleeing f({raw(0x9000), 0x0010, 0}, {0x1000, raw(0xFFF0), 0x0005}, 0);
  const auto out = f.step();
  ASSERT_TRUE(out);
  EXPECT_EQ(f.mover.calls.at(0).target.target_position_raw, (RawPositionWords{0x1000, 0x0030, raw(0xFFFB)}));
  // 1 is the mover's completed result; the step then reports its other inside identity.
  f.mover.result = std::uint8_t{1};
  EXPECT_EQ(f.step()->identity, RUN_AWAY_INSIDE_COMPLETED);
  EXPECT_EQ(f.step()->private_state.tracked_entity_handle, THREAT) << "the threat survives an inside frame";
}

TEST(SelectedRunAwayAdapter, AThreatIsJudgedByItsFlagWordsBeforeTheMoverRuns) {
  struct Case {
    const char* what;
    std::uint32_t threat_id;
    std::uint32_t first, second;
    std::uint8_t live;
    std::optional<std::uint32_t> identity;  // none: the threat-state failure
  };
  // The order of the checks shows in the first-word-zero rows: with 0x4000 as the second word the
  // step fails, although that bit alone would have satisfied the next check. 0xBFFF has each of
  // the low 16 bits except 0x4000, so the later check fails it.
  const Case cases[] = {
      {"no threat", 0, 1, 0x4000, 1, RUN_AWAY_NO_THREAT},
      {"a threat not near", 78, 1, 0x4000, 1, RUN_AWAY_NO_THREAT},
      {"a threat not live", THREAT, 1, 0x4000, 0, RUN_AWAY_NO_THREAT},
      {"a cleared threat, everything known", THREAT, 0, 0xFFFF'FFFFu, 1, RUN_AWAY_NO_THREAT},
      {"a cleared threat, not all known", THREAT, 0, 0x4000, 1, std::nullopt},
      {"the reachable bit unknown", THREAT, 1, 0xBFFF, 1, std::nullopt},
      {"the threat unreachable", THREAT, 0x4000, 0x4000, 1, RUN_AWAY_NO_THREAT},
  };
  for (const Case& c : cases) {
    // With half size 0, a threat wrongly let through would reach the mover and be seen in its
    // calls.
    Fleeing f({0, 0, 0}, {0x10, 0, 0}, 0);
    // Audio that draws for the cry once a threat is usable: none of these is.
    f.task.audio = RunAwayAuthoredAudio{85, 4096};
    f.task.private_state.tracked_entity_handle = c.threat_id;
    f.actors[1].flags_first = c.first;
    f.actors[1].flags_second = c.second;
    f.actors[1].live = c.live;
    // Drawing a word changes the generator's state, so comparing it before and after shows whether
    // the step drew.
    const std::uint32_t seed = f.random.state;
    const auto out = f.step();
    EXPECT_TRUE(f.mover.calls.empty()) << c.what;
    EXPECT_EQ(f.random.state, seed) << c.what << ": no draw";
    if (c.identity) {
      ASSERT_TRUE(out) << c.what;
      EXPECT_EQ(out->identity, *c.identity) << c.what;
      // With no usable threat the task's private state comes back unchanged, the handle included.
      EXPECT_EQ(out->private_state, f.task.private_state) << c.what;
    } else {
      ASSERT_FALSE(out) << c.what;
      EXPECT_EQ(out.error(), (Error{OrdinaryType9RunAwayAdapterErrorKind::ThreatState, THREAT})) << c.what;
    }
  }
}

TEST(SelectedRunAwayAdapter, TheOptionalCryDrawsOnlyForAuthoredAudioAndStopsWhenItWouldSound) {
  {
    Fleeing f({0, 0, 0}, {0x10, 0, 0}, 0);
    f.task.audio = RunAwayAuthoredAudio{85, 4096};
    const std::uint32_t seed = f.random.state;
    // The audio would qualify here; the auxiliary word of 1 is the one condition that fails.
    f.step({20000, 1});
    EXPECT_EQ(f.random.state, seed) << "a non-zero auxiliary word keeps it silent";
    // Now the auxiliary word is 0 again and the period is one short of the limit. Divided by 1024
    // it would give a divisor of 0.
    f.task.audio = RunAwayAuthoredAudio{85, 1023};
    f.step();
    EXPECT_EQ(f.random.state, seed) << "a period below 1024 never sounds";
  }
  Fleeing f({0, 0, 0}, {0x10, 0, 0}, 0);
  // The outcome doesn't depend on the seed: 0xFFFFFFFF * 64 wraps to 0xFFFFFFC0, the divisor is 1,
  // and the drawn word's top half is at most 0xFFFF.
  f.task.audio = RunAwayAuthoredAudio{85, 1024};
  testkit::expect_fatal_stop_text(
      [&] { f.step({0xFFFF'FFFFu, 0}); },
      "internal error: entered unreachable code: Level-1 Run Away period zero cannot submit optional sound");
}

TEST(SelectedRunAwayAdapter, MoverFailuresPassOnAndAnUnresolvedMoverStops) {
  // 0 takes the branch inside the box and -1 the one outside, as each handles the mover's result
  // on its own.
  for (const std::int32_t half_size : {0, -1}) {
    Fleeing f({0, 0, 0}, {0x10, 0, 0}, half_size);
    f.mover.result = std::unexpected(Error{OrdinaryType9RunAwayAdapterErrorKind::CommonMover, 12});
    EXPECT_EQ(f.step(), (std::unexpected(Error{OrdinaryType9RunAwayAdapterErrorKind::CommonMover, 12})));
    // 2 is the unresolved result. Inside, it matches neither running nor completed; outside, it is
    // caught by the comparison with MOVER_UNRESOLVED.
    f.mover.result = std::uint8_t{2};
    testkit::expect_fatal_stop_text(
        [&] { f.step(); },
        "internal error: entered unreachable code: selected common-mover binding never fabricates unresolved return");
  }
}

TEST(SelectedRunAwayAdapter, AFleeingTaskThatKeepsRunningEndsAfterItsTwoSecondsWithItsSlotInTheRequestWord) {
  struct Case {
    ActorTaskSlot slot;
    std::uint32_t word;
  };
  for (const Case c : {Case{ActorTaskSlot::Primary, 0x0001}, Case{ActorTaskSlot::Secondary, 0x0101}}) {
    Fleeing f({0, 0, 0}, {0x10, 0, 0}, 0);
    RunAwayTaskState state = f.task;
    // Each tick adds 20000 microseconds, or 20 ms: the first brings the task to 2000 ms, which is
    // not yet over the limit, and the second to 2020 ms, which is.
    state.lifetime.elapsed_ms = 1980;
    const auto id = f.owner.replace_prepared_with_retirement(c.slot, ActorTaskRuntime::make<F::RunAway>(state));
    auto frame = [&] {
      // The tick starts from the primary slot in both cases, so the secondary task is reached by
      // walking on from there.
      return actor_task_dispatcher::tick_actor_task_dispatcher_from_slot(f.owner, 20000, 0, ActorTaskSlot::Primary,
                                                                         f.adapter);
    };
    ASSERT_TRUE(frame());
    EXPECT_TRUE(f.root.requests.empty()) << "2000 ms: still running";
    ASSERT_TRUE(frame());
    ASSERT_EQ(f.root.requests.size(), 1u);
    const auto& request = f.root.requests[0];
    EXPECT_EQ(request.kind, 0);
    EXPECT_EQ(request.word, c.word);
    EXPECT_EQ(request.visit, (ActorTaskVisit{c.slot, id}));
    // The request carries the identity of the step that ran in the ending tick.
    EXPECT_EQ(request.singleton, RUN_AWAY_INSIDE_RUNNING);
    ASSERT_TRUE(request.run_away);
    // The mover was given handle 0 in both ticks, so this shows the restored handle is what the
    // dispatcher kept.
    EXPECT_EQ(request.run_away->private_state.tracked_entity_handle, THREAT);
  }
}

TEST(SelectedRunAwayAdapter, ASharedRetargetEndCarriesHowItEnded) {
  struct Case {
    std::uint32_t c, lifetime, elapsed, end;
  };
  // Results 2 and 1 decide the code whatever the times are. For result 0 the comparison is strict:
  // 99 against 100 has run out, 100 against 100 has not.
  for (const Case k : {Case{2, 0, 0, 4}, Case{1, 100, 0, 0}, Case{0, 99, 100, 1}, Case{0, 100, 100, 2}}) {
    EXPECT_EQ(shared_retarget_end_code(k.c, k.lifetime, k.elapsed), k.end) << k.c << " " << k.elapsed;
  }
  Fleeing f({0, 0, 0}, {0x10, 0, 0}, 0);
  f.owner.replace_prepared_with_retirement(ActorTaskSlot::Primary,
                                           ActorTaskRuntime::make<F::SharedRetarget>(SharedRetargetTaskState{{}, 90, 100}));
  // The double answers with a deferred root change, which the tick then hands back as its value.
  f.root.answer = RunAwayTransition::root_transition({});
  const auto result =
      actor_task_dispatcher::tick_actor_task_dispatcher_from_slot(f.owner, 20000, 0, ActorTaskSlot::Primary, f.adapter);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->has_value()) << "the production's deferred change ends the visit";
  ASSERT_EQ(f.root.requests.size(), 1u);
  EXPECT_EQ(f.root.requests[0].kind, 1);
  EXPECT_EQ(f.root.requests[0].end_code, 1u) << "its lifetime ran out";
  // The adapter never writes `tagged`, so this pins the request's default value.
  EXPECT_EQ(f.root.requests[0].tagged, (actor_task_dispatcher::WanderNearTaggedResult{0x4BE138, 0x9C01}));
}

TEST(SelectedRunAwayAdapter, TheRootTransitionGateWithholdsOrFailsTheEnd) {
  struct Case {
    const char* what;
    entity_collision_state::RetailStateWord gate;
    bool asks_root, fails;
  };
  // The first number holds the bits and the second says which of them are known. Bit 0x1000 is
  // known and clear, known and set, then unknown.
  const Case cases[] = {
      {"open", {0, 0x1000}, true, false},
      {"set: no transition this frame", {0x1000, 0x1000}, false, false},
      {"unknown", {0, 0}, false, true},
  };
  for (const Case& c : cases) {
    Fleeing f({0, 0, 0}, {0x10, 0, 0}, 0);
    f.owner.replace_prepared_with_retirement(
        ActorTaskSlot::Primary, ActorTaskRuntime::make<F::SharedRetarget>(SharedRetargetTaskState{{}, 90, 100}));
    f.adapter.records.collision = c.gate;
    // Set in all three cases, so an empty result or a failure must come from the gate and not from
    // the production's answer.
    f.root.answer = RunAwayTransition::root_transition({});
    const auto result =
        actor_task_dispatcher::tick_actor_task_dispatcher_from_slot(f.owner, 20000, 0, ActorTaskSlot::Primary, f.adapter);
    EXPECT_EQ(f.root.requests.size(), c.asks_root ? 1u : 0u) << c.what;
    EXPECT_EQ(!result, c.fails) << c.what;
    // A failed tick holds no value, so the check below must not read it.
    if (c.fails) continue;
    // The withheld end is a successful tick with nothing to hand back.
    EXPECT_EQ(result->has_value(), c.asks_root) << c.what;
  }
}

TEST(SelectedRunAwayAdapter, FamiliesTheRootNeverHoldsStopWithItsRefusal) {
  Fleeing f({0, 0, 0}, {0x10, 0, 0}, 0);
  // The adapter declares neither of these two transitions itself; they come from its base. The
  // family's name at the end of the text shows which one was refused.
  testkit::expect_fatal_stop_text([&] { f.adapter.go_to_job_transition(f.owner, {}); },
                                  "internal error: entered unreachable code: selected Run Away preflight rejects Go To Job");
  testkit::expect_fatal_stop_text(
      [&] { f.adapter.attract_attention_cue_transition(f.owner, {}); },
      "internal error: entered unreachable code: selected Run Away preflight rejects Attract Attention");
}

}  // namespace qel_game::selected_run_away_adapter::selected_run_away_adapter_test
