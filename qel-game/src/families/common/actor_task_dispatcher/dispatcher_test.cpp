/*
 * Runs actor tasks through the dispatcher against a scripted adapter and checks what each visit
 * changes. A typical test puts task states into the slots of an owner, scripts the adapter's
 * mover, tag or transition results, dispatches one tick, and then reads the outcome from the
 * returned value, the owner's wrappers, the adapter's recorded requests and the random generator's
 * state. The scripting has to be in place before the dispatch, because the hooks run inside it.
 * The phase tests call the clock step directly, the last table of consistency stops enters the
 * slot walk behind the entry's refusal, and the closing group exercises the candidate prefix on a
 * bare record with no owner at all.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "qel_core/fatal.hpp"
#include "testkit/fatal_stop_text.hpp"
#include "qel_game/families/common/actor_task_dispatcher/entry.hpp"
#include "testkit/doubles/scripted_dispatch_adapter.hpp"

namespace qel_game::actor_task_dispatcher::dispatcher_test {

using actor_task_owner::ActorTaskSlot;
using Adapter = testkit::ScriptedDispatchAdapter;
using F = ActorTaskRuntimeFamily;
using K = ActorTaskDispatcherErrorKind;

// The family is a template argument, so each call site fixes at compile time which state type the
// arguments must build.
template <F Family, class... Args>
ActorTaskRuntime task(Args&&... args) {
  return ActorTaskRuntime::make<Family>(std::forward<Args>(args)...);
}

// Fills a slot and returns the id of the new task. Tests keep that id because it still identifies
// the wrapper after the slot is cleared, which is how they tell a retired task from a reclaimed
// one.
ActorTaskId put(ActorTasks& owner, ActorTaskSlot slot, ActorTaskRuntime state) {
  return owner.replace_prepared_with_retirement(slot, std::move(state));
}

// A search record of an actor the search can take: state known and alive, no relation.
search_attack::SearchAttackCandidate searchable(std::uint32_t id, std::uint32_t capability, std::uint16_t x) {
  search_attack::SearchAttackCandidate c;
  c.capability = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(capability);
  c.state_word = {1, 0xFFFF'FFFFu};
  c.attached_entity_handle = entity_collision_state::RetailRuntimeValue<std::optional<std::uint32_t>>::known(std::nullopt);
  c.attachment_age_micros = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(0);
  c.id = id;
  c.entity_type = 9;
  // Only x varies, so the distance between two such records is simply the difference of their x
  // values.
  c.position = {x, 0, 0};
  return c;
}

// The default tick of 20000 microseconds is 20 ms, and many boundary values below are chosen for
// it: 4980 + 20 lands exactly on 5000. The auxiliary word comes last here but before the start
// slot in the real call, so a test that needs it must also spell out the start.
ActorTaskDispatchResultOf<Adapter> dispatch(ActorTasks& owner, Adapter& adapter, std::uint32_t micros = 20000,
                                            ActorTaskSlot start = ActorTaskSlot::Primary, std::uint32_t aux = 0) {
  return tick_actor_task_dispatcher_from_slot(owner, micros, aux, start, adapter);
}

using testkit::expect_fatal_stop_text;

// ---- The entry's refusal ----

TEST(ActorTaskDispatcherEntry, RefusesTheFirstFamilyVisitedElsewhereInVisitOrder) {
  // Two refused families are present, in Secondary and Tertiary, and the error must name the
  // Secondary one because it is visited first. The Primary task is an ordinary dispatched one: the
  // unchanged owner and the zero mover count show that the refusal is decided before any clock
  // advances or any step runs.
  ActorTasks owner;
  put(owner, ActorTaskSlot::Primary, task<F::SharedRetarget>(SharedRetargetTaskState{}));
  const ActorTaskId furniture = put(owner, ActorTaskSlot::Secondary, task<F::TrashFurniture>());
  put(owner, ActorTaskSlot::Tertiary, task<F::Queen>());
  const ActorTasks before = owner;
  Adapter adapter;
  const auto result = dispatch(owner, adapter);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, K::DedicatedExactVisitRequired);
  EXPECT_EQ(result.error().family, F::TrashFurniture);
  EXPECT_EQ(result.error().visit, (ActorTaskVisit{ActorTaskSlot::Secondary, furniture}));
  EXPECT_EQ(owner, before);
  EXPECT_EQ(adapter.mover_runs, 0u);
}

// The entry check covers the same slots as the walk. Starting at Secondary leaves the refused
// Primary task out of both, so the call succeeds and the single mover run belongs to Secondary.
// The lifetime of 100000 ms keeps that task from ending in the 20 ms tick.
TEST(ActorTaskDispatcherEntry, AStartPastARefusedTaskDoesNotSeeIt) {
  ActorTasks owner;
  put(owner, ActorTaskSlot::Primary, task<F::TrashFurniture>());
  put(owner, ActorTaskSlot::Secondary, task<F::SharedRetarget>(SharedRetargetTaskState{{}, 0, 100000}));
  Adapter adapter;
  EXPECT_EQ(dispatch(owner, adapter, 20000, ActorTaskSlot::Secondary), ActorTaskDispatchResultOf<Adapter>(std::nullopt));
  EXPECT_EQ(adapter.mover_runs, 1u);
}

// The expected set is written as enumerator numbers: 1 to 3, 12 to 22 and 24. Inserting or
// reordering a family therefore shifts the set and must be matched here.
TEST(ActorTaskDispatcherEntry, EveryFamilyOutsideTheDispatchedSetIsRefused) {
  for (unsigned f = 0; f < ACTOR_TASK_RUNTIME_FAMILY_COUNT; ++f) {
    const auto family = static_cast<F>(f);
    const bool dispatched = (f >= 1 && f <= 3) || (f >= 12 && f <= 22) || f == 24;
    EXPECT_EQ(dispatched_phase(family).has_value(), dispatched) << f;
  }
}

// A successful result holding no value means that the walk finished without a root transition.
// That is the answer for an owner with no tasks, whichever slot the walk starts from.
TEST(ActorTaskDispatcherEntry, EmptyOwnersFinishAndWrapperlessSlotsReachTheVisitor) {
  ActorTasks empty;
  Adapter adapter;
  EXPECT_EQ(dispatch(empty, adapter), ActorTaskDispatchResultOf<Adapter>(std::nullopt));
  EXPECT_EQ(dispatch(empty, adapter, 20000, ActorTaskSlot::Tertiary), ActorTaskDispatchResultOf<Adapter>(std::nullopt));
}

// ---- Clocks and lifetimes ----

struct ClockCase {
  // One row runs a single phase on a state: the time to add in microseconds, and whether the
  // lifetime must then count as over.
  const char* name;
  ActorTaskRuntime state;
  std::uint32_t micros;
  bool due;
};

ActorTaskRuntime wander_at(std::uint32_t ms) {
  return task<F::OrdinaryType9Wander>(OrdinaryType9WanderTaskState{{}, {ms}});
}

// Lifetimes end strictly past their bound, so each fixed limit is approached from below: 4999 + 1
// = 5000 is not yet due, while 5000 + 1 = 5001 is. The same holds at 9000 for Following and at
// 2000 for Run Away.
TEST(ActorTaskDispatcherPhase, ClocksAdvanceByWholeMillisecondsAndLifetimesEndPastTheirBounds) {
  FollowBeaconsFollowingTaskState following;
  following.lifetime.elapsed_ms = 8999;
  FollowBeaconsFollowingTaskState following_past = following;
  following_past.lifetime.elapsed_ms = 9000;
  RunAwayTaskState fleeing;
  fleeing.lifetime.elapsed_ms = 1999;
  RunAwayTaskState fleeing_past = fleeing;
  fleeing_past.lifetime.elapsed_ms = 2000;
  // Time below a millisecond is dropped, so 999 us adds 0 and 1999 us adds 1. A Terrain lifetime
  // of 0 means no end: elapsed 0xFFFFFFF0 + 5 is 0xFFFFFFF5, far above 0 and without wrapping, and
  // still not due. With a lifetime of 10 the usual rule applies and 11 is due.
  const ClockCase cases[] = {
      {"Wander 999 us adds nothing", wander_at(5000), 999, false},
      {"Wander reaching 5000", wander_at(4999), 1000, false},
      {"Wander reaching 5001", wander_at(5000), 1999, true},
      {"Following reaching 9000", task<F::FollowBeaconsFollowing>(following), 1000, false},
      {"Following reaching 9001", task<F::FollowBeaconsFollowing>(following_past), 1000, true},
      {"Run Away reaching 2000", task<F::RunAway>(fleeing), 1000, false},
      {"Run Away reaching 2001", task<F::RunAway>(fleeing_past), 1000, true},
      {"Terrain with lifetime 0", task<F::DefecateMorbexTerrain>(DefecateMorbexTerrainTaskState{0, 0xFFFF'FFF0u}), 5000,
       false},
      {"Terrain past its lifetime", task<F::DefecateMorbexTerrain>(DefecateMorbexTerrainTaskState{10, 10}), 1000,
       true},
      {"Chase reaching 5001", task<F::ChaseTarget>(ChaseTargetTaskState{{}, {5000}}), 1000, true},
      {"Common dying reaching 9001", task<F::CommonDying>(CommonDyingTaskState{9000}), 1000, true},
  };
  // Taken by value because the phase writes the advanced clock into the state it is given, and the
  // table is const.
  for (auto c : cases) {
    const ActorTaskDispatcherPhase phase = prepare_actor_task_phase(c.state, c.micros / 1000u);
    EXPECT_EQ(phase.prefix.due(), c.due) << c.name;
  }
  // The table only looks at the due flag; this checks the stored clock itself, which must stay at
  // 7 when 0 ms are added.
  ActorTaskRuntime wander = wander_at(7);
  prepare_actor_task_phase(wander, 999 / 1000u);
  EXPECT_EQ(wander.get_if<F::OrdinaryType9Wander>()->lifetime.elapsed_ms, 7u);
}

// The override has three meanings: 0 leaves the stored filter alone, all ones stands for a filter
// of zero, and any other value is the filter itself. Zero cannot be requested directly, since it
// already means no override.
TEST(ActorTaskDispatcherPhase, TargetAcquisitionOverrideIsAppliedAtEveryVisit) {
  struct Case {
    std::uint32_t override_raw, stored, filter;
  };
  for (auto [override_raw, stored, filter] : {Case{0xFFFF'FFFFu, 0x20, 0}, Case{0, 0x20, 0x20}, Case{0x8, 0x20, 0x8}}) {
    ActorTaskRuntime state = task<F::TargetAcquisition>(TargetAcquisitionTaskState{3840, stored, override_raw});
    EXPECT_EQ(prepare_actor_task_phase(state, 20).prefix.filter, filter) << override_raw;
    state.get_if<F::TargetAcquisition>()->filter = 0x55;  // written by something else meanwhile
    // With an override the foreign 0x55 is replaced again on the second visit; without one it is
    // used as found. An implementation that applied the override only once would return 0x55 in
    // all three cases.
    EXPECT_EQ(prepare_actor_task_phase(state, 20).prefix.filter, override_raw == 0 ? 0x55 : filter) << override_raw;
  }
}

// ---- The walk ----

TEST(ActorTaskDispatcherVisitor, ATaskPublishedIntoALaterSlotIsVisitedInTheSameCall) {
  // The walk must look at each slot when it gets there and not work from a list taken at the
  // start. Otherwise the task published by the Primary step would have to wait for the next tick.
  ActorTasks owner;
  put(owner, ActorTaskSlot::Primary, task<F::SharedRetarget>(SharedRetargetTaskState{{}, 0, 100000}));
  Adapter adapter;
  std::vector<ActorTaskVisit> moved;
  adapter.on_mover = [&](ActorTaskVisit visit, wander_near_location::WanderNearPrivateState&) {
    moved.push_back(visit);
    // Without this condition the new Tertiary task would replace itself during its own visit.
    if (visit.slot == ActorTaskSlot::Primary)
      put(owner, ActorTaskSlot::Tertiary, task<F::SharedRetarget>(SharedRetargetTaskState{{}, 0, 100000}));
  };
  EXPECT_EQ(dispatch(owner, adapter), ActorTaskDispatchResultOf<Adapter>(std::nullopt));
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_EQ(moved[1].slot, ActorTaskSlot::Tertiary);
  // The new task gets the whole 20 ms of the tick, and gets it once.
  EXPECT_EQ(owner.state_in_slot(ActorTaskSlot::Tertiary)->get_if<F::SharedRetarget>()->elapsed_ms, 20u);
}

// A task may clear its own slot while its step is running. The wrapper has to outlive the step,
// without state but still marked as in callback, and goes away once the window closes. The step's
// result is then dropped, since there is no task left to apply it to.
TEST(ActorTaskDispatcherVisitor, AStepRetiringItsOwnTaskIsReclaimedAfterItsWindowWithoutApplication) {
  ActorTasks owner;
  const ActorTaskId first = put(owner, ActorTaskSlot::Primary, task<F::SharedRetarget>(SharedRetargetTaskState{}));
  put(owner, ActorTaskSlot::Secondary, task<F::SharedRetarget>(SharedRetargetTaskState{{}, 0, 100000}));
  Adapter adapter;
  bool kept_during_window = false;
  adapter.on_mover = [&](ActorTaskVisit visit, wander_near_location::WanderNearPrivateState&) {
    if (visit.slot != ActorTaskSlot::Primary) return;
    owner.clear_slot_with_retirement(ActorTaskSlot::Primary);
    // Looked up by id, because the slot no longer leads to the wrapper once it has been cleared.
    const auto* wrapper = owner.wrappers().find(first);
    kept_during_window = wrapper != nullptr && !wrapper->state && wrapper->flags.in_callback;
  };
  adapter.mover_result = std::uint8_t{MOVER_COMPLETED};  // would ask for a transition if applied
  adapter.transition_result = Adapter::Transition::continue_visit();
  EXPECT_EQ(dispatch(owner, adapter), ActorTaskDispatchResultOf<Adapter>(std::nullopt));
  EXPECT_TRUE(kept_during_window);
  EXPECT_EQ(owner.wrappers().find(first), nullptr);
  ASSERT_EQ(adapter.requests.size(), 1u);  // only the Secondary task's end
  EXPECT_EQ(std::get<SharedRetargetTransitionRequest>(adapter.requests[0]).slot, ActorTaskSlot::Secondary);
}

// A stop raised inside a step must not skip the closing of the window. The Primary visit returns
// normally; the Secondary one retires its own task and then stops, so its wrapper can only be gone
// afterwards if the reclaim also runs while the stop is passing through.
TEST(ActorTaskDispatcherVisitor, AFatalStopInAStepLeavesTheWindowClosedAndReachesTheCaller) {
  Adapter adapter;
  ActorTasks owner;
  const ActorTaskId id = put(owner, ActorTaskSlot::Primary, task<F::SharedRetarget>(SharedRetargetTaskState{}));
  const ActorTaskId retired = put(owner, ActorTaskSlot::Secondary, task<F::SharedRetarget>(SharedRetargetTaskState{}));
  adapter.on_mover = [&](ActorTaskVisit visit, wander_near_location::WanderNearPrivateState&) {
    if (visit.slot == ActorTaskSlot::Primary) return;
    owner.clear_slot_with_retirement(ActorTaskSlot::Secondary);  // retired inside its own window
    qel_core::fatal_stop("mover stops");
  };
  expect_fatal_stop_text([&] { (void)dispatch(owner, adapter); }, "mover stops");
  EXPECT_FALSE(owner.wrappers().find(id)->flags.in_callback);
  EXPECT_EQ(owner.wrappers().find(retired), nullptr) << "reclaimed before the stop goes on";
}

// Both tasks would ask for a transition, yet only the first is visited: a root transition or a
// failure returns at once and leaves the later slots untouched for this tick.
TEST(ActorTaskDispatcherVisitor, FirstRootTransitionOrFailureEndsTheWalk) {
  ActorTasks owner;
  put(owner, ActorTaskSlot::Primary, task<F::SharedRetarget>(SharedRetargetTaskState{}));
  put(owner, ActorTaskSlot::Secondary, task<F::SharedRetarget>(SharedRetargetTaskState{}));
  Adapter adapter;
  adapter.mover_result = std::uint8_t{MOVER_COMPLETED};
  adapter.transition_result = Adapter::Transition::root_transition({7});
  EXPECT_EQ(dispatch(owner, adapter), ActorTaskDispatchResultOf<Adapter>(Adapter::DeferredRootTransition{7}));
  EXPECT_EQ(adapter.mover_runs, 1u);
  // The same owner is dispatched again. The scripted transition replaced nothing, so the Primary
  // task is still there and asks once more. The mover count runs on across calls, and 2 in total
  // means one run for each dispatch.
  adapter.transition_result = Adapter::Transition::failed(9);
  const auto failed = dispatch(owner, adapter);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, K::SharedRetargetTransition);
  EXPECT_EQ(failed.error().error, std::optional<std::uint32_t>(9));
  EXPECT_EQ(adapter.mover_runs, 2u);
}

// ---- Family steps ----

TEST(ActorTaskDispatcherSteps, WanderRetargetsWithinAKilounitAndWrapsInSixteenBits) {
  // A seed whose first draw has bits 16 to 21 clear and whose next draw gives
  // an offset of -1024 on x: x 100 becomes 64612.
  qel_formats::world_random::WorldRandom probe{};
  // The first draw is the gate, which opens when six bits are clear, and the second gives the x
  // offset. Its top 11 bits, 0 to 2047, are moved down by 1024, so zero there means -1024. Both
  // conditions together hold for about one seed in 64 * 2048 = 131072 if draws are even, well
  // inside the search limit of 16777216.
  std::optional<std::uint32_t> seed;
  for (std::uint32_t s = 0; s < 0x0100'0000u && !seed; ++s) {
    qel_formats::world_random::WorldRandom r{s};
    if ((r.next() & 0x3F0000u) != 0) continue;
    if ((r.next() >> 21) == 0) seed = s;
  }
  ASSERT_TRUE(seed);
  ActorTasks owner;
  const ActorTaskId id = put(owner, ActorTaskSlot::Primary, wander_at(0));
  Adapter adapter;
  adapter.random.state = *seed;
  adapter.position = {100, 7, 0};
  ASSERT_EQ(dispatch(owner, adapter), ActorTaskDispatchResultOf<Adapter>(std::nullopt));
  const auto& target = owner.wrappers().find(id)->state->get_if<F::OrdinaryType9Wander>()->private_state.target_position_raw;
  // 100 - 1024 is -924, which is 64612 as an unsigned 16-bit value. The cast makes the comparison
  // independent of the sign of the stored type.
  EXPECT_EQ(static_cast<std::uint16_t>(target[0]), 64612u);
  // The height is copied from the actor's position and gets no random offset.
  EXPECT_EQ(target[1], 7);
  (void)probe;
}

// The mover's answer is judged before the lifetime. At 4981 + 20 = 5001 the task is due, but a
// mover status of 2 still gives the unresolved failure and no request; only with status 0 does the
// same clock end the task as expired.
TEST(ActorTaskDispatcherSteps, WanderEndsWithTheMoversCompletionOrItsLifetime) {
  struct Case {
    std::uint32_t elapsed_before;
    std::expected<std::uint8_t, std::uint32_t> mover;
    std::optional<K> failure;
    std::optional<OrdinaryType9WanderTransitionReason::Kind> reason;
  };
  using R = OrdinaryType9WanderTransitionReason::Kind;
  const Case cases[] = {
      {4980, std::uint8_t{0}, std::nullopt, std::nullopt},
      {4981, std::uint8_t{0}, std::nullopt, R::LifetimeExpired},
      {0, std::uint8_t{1}, std::nullopt, R::CommonMoverCompleted},
      {4981, std::uint8_t{2}, K::OrdinaryWanderUnresolvedCommonMover, std::nullopt},
      {0, std::unexpected(5u), K::OrdinaryWanderCommonMover, std::nullopt},
  };
  for (const auto& c : cases) {
    ActorTasks owner;
    const ActorTaskId id = put(owner, ActorTaskSlot::Primary, wander_at(c.elapsed_before));
    Adapter adapter;
    adapter.mover_result = c.mover;
    const auto result = dispatch(owner, adapter);
    EXPECT_EQ(result.has_value(), !c.failure) << c.elapsed_before;
    if (c.failure) {
      EXPECT_EQ(result.error().kind, *c.failure);
      EXPECT_EQ(result.error().visit.slot, ActorTaskSlot::Primary);
    }
    // Failing rows expect no request either: an error is returned in place of a transition, not in
    // addition to one.
    ASSERT_EQ(adapter.requests.size(), c.reason ? 1u : 0u) << c.elapsed_before;
    if (!c.reason) continue;
    const auto& request = std::get<OrdinaryType9WanderTransitionRequest>(adapter.requests[0]);
    EXPECT_EQ(request.task_id, id);
    EXPECT_EQ(request.reason.kind, *c.reason);
    if (*c.reason == R::CommonMoverCompleted) {
      // The first word of the pair belongs to this family, as Shared Retarget reports 0x4BE138
      // there; the second word is the same for both.
      EXPECT_EQ(request.reason.completion, (WanderNearTaggedResult{0x4BE140, 0x9C01}));
    }
  }
}

// Far needs both axes at 768 or more. With the actor at 100, a target at 868 is exactly 768 away
// and far, while 867 gives 767 and makes the target near even though the other axis is far. A near
// target is replaced without asking the gate.
TEST(ActorTaskDispatcherSteps, SharedRetargetCountsFarFromBothAxesAt768AndWraps) {
  struct Case {
    std::int16_t target_x, target_z;
    unsigned draws_when_kept;  // draws with a gate word that keeps a far target
  };
  // 768 on both axes is far: one gate draw (kept unless the gate opens); 767
  // on either is near: two draws at once; 65500 seen from 100 is 136 away.
  const Case cases[] = {{868, 868, 1}, {867, 868, 2}, {868, 867, 2}, {static_cast<std::int16_t>(65500), 868, 2}};
  // A seed whose first draw keeps a far target.
  std::uint32_t seed = 0;
  while ((qel_formats::world_random::WorldRandom{seed}.next() & 0x3F0000u) == 0) ++seed;
  // How many draws were used is read from the generator's final state: a second generator with the
  // same seed is stepped by the expected count, and the two must agree. One draw goes with an
  // unchanged target, two with a new one.
  for (const auto& c : cases) {
    ActorTasks owner;
    SharedRetargetTaskState state;
    state.lifetime_ms = 100000;
    state.private_state.target_position_raw = {c.target_x, 0, c.target_z};
    const ActorTaskId id = put(owner, ActorTaskSlot::Primary, task<F::SharedRetarget>(state));
    Adapter adapter;
    adapter.random.state = seed;
    adapter.position = {100, 0, 100};
    ASSERT_TRUE(dispatch(owner, adapter)) << c.target_x;
    qel_formats::world_random::WorldRandom expected{seed};
    for (unsigned i = 0; i < c.draws_when_kept; ++i) expected.next();
    EXPECT_EQ(adapter.random.state, expected.state) << c.target_x << " " << c.target_z;
    const auto& kept = owner.wrappers().find(id)->state->get_if<F::SharedRetarget>()->private_state;
    EXPECT_EQ(kept.target_position_raw == state.private_state.target_position_raw, c.draws_when_kept == 1);
  }
}

// After a 20 ms tick a lifetime of 20 is just reached and goes on, while 19 is passed and ends. A
// lifetime of 0 ends on the first tick here, unlike the Terrain task, where 0 means no end.
TEST(ActorTaskDispatcherSteps, SharedRetargetEndsWithItsCompletionTagOrItsLifetime) {
  struct Case {
    std::uint32_t lifetime_ms;
    std::uint8_t status;
    std::optional<SharedRetargetTransitionReason::Kind> reason;
  };
  using R = SharedRetargetTransitionReason::Kind;
  for (auto c : {Case{100000, 0, std::nullopt}, Case{0, 0, R::LifetimeExpired}, Case{100000, 1, R::CommonMoverCompleted},
                 Case{20, 0, std::nullopt}, Case{19, 0, R::LifetimeExpired}}) {
    ActorTasks owner;
    put(owner, ActorTaskSlot::Primary, task<F::SharedRetarget>(SharedRetargetTaskState{{}, 0, c.lifetime_ms}));
    Adapter adapter;
    adapter.mover_result = c.status;
    ASSERT_TRUE(dispatch(owner, adapter));
    ASSERT_EQ(adapter.requests.size(), c.reason ? 1u : 0u) << c.lifetime_ms;
    if (!c.reason) continue;
    const auto& request = std::get<SharedRetargetTransitionRequest>(adapter.requests[0]);
    EXPECT_EQ(request.reason.kind, *c.reason);
    if (*c.reason == R::CommonMoverCompleted) {
      EXPECT_EQ(request.reason.completion, (WanderNearTaggedResult{0x4BE138, 0x9C01}));
    }
  }
}

// The mover's changes are committed only when it resolves. The hook writes handle 44 and then
// reports an unresolved move, so the owner's state must still hold 0.
TEST(ActorTaskDispatcherSteps, SharedRetargetUnresolvedMoverWritesNothingBack) {
  ActorTasks owner;
  SharedRetargetTaskState state;
  state.private_state.target_position_raw = {5000, 0, 5000};
  const ActorTaskId id = put(owner, ActorTaskSlot::Primary, task<F::SharedRetarget>(state));
  Adapter adapter;
  adapter.mover_result = std::uint8_t{MOVER_UNRESOLVED};
  adapter.on_mover = [](ActorTaskVisit, wander_near_location::WanderNearPrivateState& t) { t.tracked_entity_handle = 44; };
  const auto result = dispatch(owner, adapter);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, K::SharedRetargetUnresolvedCommonMover);
  EXPECT_EQ(owner.wrappers().find(id)->state->get_if<F::SharedRetarget>()->private_state.tracked_entity_handle, 0u);
}

// The identity returned by the callback decides. One value keeps the task only within its
// lifetime, so 1980 + 20 = 2000 stays and 2001 ends; another keeps it even at 60000 ms; any
// identity other than these two asks for a transition at once. The request carries the identity
// and the task's private state, seen here by handle 12.
TEST(ActorTaskDispatcherSteps, RunAwayKeepsRunningByItsIdentity) {
  struct Case {
    std::uint32_t identity, elapsed_before;
    bool transition;
  };
  for (auto c : {Case{RUN_AWAY_KEEP_WHILE_ALIVE, 1980, false}, Case{RUN_AWAY_KEEP_WHILE_ALIVE, 1981, true},
                 Case{RUN_AWAY_KEEP, 60000, false}, Case{0x4BE0A0, 0, true}}) {
    ActorTasks owner;
    RunAwayTaskState state;
    state.lifetime.elapsed_ms = c.elapsed_before;
    state.private_state.tracked_entity_handle = 12;
    put(owner, ActorTaskSlot::Primary, task<F::RunAway>(state));
    Adapter adapter;
    adapter.run_away_result = RunAwayCallbackSuccess{c.identity, {}};
    ASSERT_TRUE(dispatch(owner, adapter));
    ASSERT_EQ(adapter.requests.size(), c.transition ? 1u : 0u) << std::hex << c.identity << " " << c.elapsed_before;
    if (!c.transition) continue;
    const auto& request = std::get<RunAwayTransitionRequest>(adapter.requests[0]);
    EXPECT_EQ(request.identity, c.identity);
    EXPECT_EQ(request.private_state.tracked_entity_handle, 12u);
  }
}

// A nonzero auxiliary word skips the step but not the clock. The two calls share one owner, so the
// clock goes from 4990 to 5000, which is not past the bound, and then to 5010, which ends the task
// with the due tag.
TEST(ActorTaskDispatcherSteps, SkippedAimAndFireWaitsUntilItsLifetimeIsDue) {
  ActorTasks owner;
  put(owner, ActorTaskSlot::Primary, task<F::AimAndFire>(AimAndFireTaskState{{}, 4990}));
  Adapter adapter;
  adapter.aim_and_fire_tag = std::unexpected(1u);  // never asked while skipped
  ASSERT_TRUE(dispatch(owner, adapter, 10000, ActorTaskSlot::Primary, 1));  // 5000 ms
  EXPECT_TRUE(adapter.requests.empty());
  ASSERT_TRUE(dispatch(owner, adapter, 10000, ActorTaskSlot::Primary, 1));  // 5010 ms
  ASSERT_EQ(adapter.requests.size(), 1u);
  EXPECT_EQ(std::get<ActorTaskEndRequest>(adapter.requests[0]).reason.singleton,
            std::optional<std::uint32_t>(AIM_AND_FIRE_DUE_TAG));
}

// Only the skipped tag looks at the lifetime: it continues before the bound and turns into the due
// tag after it. The continue tag goes on even when the lifetime is over, and an unlisted tag is
// handed on unchanged as the reason for the end.
TEST(ActorTaskDispatcherSteps, AimAndFireTagsMapOnce) {
  struct Case {
    std::uint32_t tag;
    bool due;
    std::optional<std::uint32_t> request;  // none: continue
    bool refused;
  };
  const Case cases[] = {
      {AIM_AND_FIRE_CONTINUE_TAG, true, std::nullopt, false},
      {AIM_AND_FIRE_DUE_TAG, false, std::nullopt, true},  // becomes the refusal, never the transition
      {AIM_AND_FIRE_SKIPPED_TAG, false, std::nullopt, false},
      {AIM_AND_FIRE_SKIPPED_TAG, true, AIM_AND_FIRE_DUE_TAG, false},
      {0x4BE200, false, 0x4BE200, false},
  };
  // The tick is 0 microseconds, so the clock stays where the row puts it: 5001 is already past the
  // bound of 5000, and 0 is not.
  for (const auto& c : cases) {
    ActorTasks owner;
    put(owner, ActorTaskSlot::Primary, task<F::AimAndFire>(AimAndFireTaskState{{}, c.due ? 5001u : 0u}));
    Adapter adapter;
    adapter.aim_and_fire_tag = c.tag;
    // The refusal arrives as a fatal stop, so there is no result to inspect and the row ends here.
    if (c.refused) {
      expect_fatal_stop_text([&] { (void)dispatch(owner, adapter, 0); }, "scripted root refuses family 17");
      continue;
    }
    ASSERT_TRUE(dispatch(owner, adapter, 0)) << std::hex << c.tag;
    ASSERT_EQ(adapter.requests.size(), c.request ? 1u : 0u) << std::hex << c.tag;
    if (c.request) {
      EXPECT_EQ(std::get<ActorTaskEndRequest>(adapter.requests[0]).reason.singleton, c.request);
    }
  }
}

// A radius limits the search, so a threat at 2000 is out of reach for 256 and the task simply goes
// on. With radius 0 a threat at 30000 is still found, and finding nobody at all is a failure
// instead of a quiet tick.
TEST(ActorTaskDispatcherSteps, TargetAcquisitionHandsAFoundThreatOffAndFailsWithoutRadiusOrCandidate) {
  struct Case {
    std::uint32_t radius;
    std::uint32_t threat_x;  // 0: no threat in the list
    bool handed_off;
    bool failed;
  };
  for (auto c : {Case{256, 200, true, false}, Case{256, 2000, false, false}, Case{0, 0, false, true},
                 Case{0, 30000, true, false}}) {
    ActorTasks owner;
    put(owner, ActorTaskSlot::Primary, task<F::SharedRetarget>(SharedRetargetTaskState{{}, 0, 100000}));
    const ActorTaskId acquisition =
        put(owner, ActorTaskSlot::Secondary, task<F::TargetAcquisition>(TargetAcquisitionTaskState{c.radius, 0x8, 0}));
    Adapter adapter;
    // Record 1 is the searching person itself, which has to be in the list. Its capability of 0
    // does not meet the filter 0x8, whereas the threat's does.
    adapter.records = {searchable(1, 0, 0)};
    if (c.threat_x != 0) adapter.records.push_back(searchable(2, 0x8, static_cast<std::uint16_t>(c.threat_x)));
    // Saved before the tick, because the Primary task draws from the same generator.
    const std::uint32_t seed = adapter.random.state;
    const auto result = dispatch(owner, adapter);
    EXPECT_EQ(result.has_value(), !c.failed) << c.radius << " " << c.threat_x;
    if (c.failed) {
      EXPECT_EQ(result.error().kind, K::TargetAcquisitionCallback);
      EXPECT_EQ(result.error().visit, (ActorTaskVisit{ActorTaskSlot::Secondary, acquisition}));
    }
    EXPECT_EQ(adapter.handed_off.has_value(), c.handed_off);
    if (c.handed_off) {
      EXPECT_EQ(adapter.handed_off->id, 2u);
      EXPECT_EQ(owner.wrappers().find(acquisition), nullptr) << "retired in its window, reclaimed after it";
    }
    qel_formats::world_random::WorldRandom after_retarget{seed};
    after_retarget.next2();  // the near Primary target was replaced: two draws, none by the search
    EXPECT_EQ(adapter.random.state, after_retarget.state);
  }
}

// The list holds only record 2, so the search cannot find its own actor and stops. The window flag
// checked afterwards belongs to the one wrapper present and must be down again after the stop.
TEST(ActorTaskDispatcherSteps, TheSearchNeedsThePersonInItsSnapshot) {
  ActorTasks owner;
  put(owner, ActorTaskSlot::Primary, task<F::TargetAcquisition>(TargetAcquisitionTaskState{256, 8, 0}));
  Adapter adapter;
  adapter.records = {searchable(2, 8, 0)};
  expect_fatal_stop_text([&] { (void)dispatch(owner, adapter); }, "the controlled actor is present in its intrusive-list snapshot");
  EXPECT_FALSE(owner.wrappers().begin()->second.flags.in_callback);
}

TEST(ActorTaskDispatcherSteps, GuardLocationDrawsOnceAndCueEndsOnlyPastItsLifetime) {
  ActorTasks guard;
  put(guard, ActorTaskSlot::Primary, task<F::GuardLocationAcquisition>());
  Adapter adapter;
  const std::uint32_t seed = adapter.random.state;
  ASSERT_TRUE(dispatch(guard, adapter));
  // Equality with a single draw works because a draw returns the very state it leaves behind; a
  // second draw during the visit would leave another value.
  EXPECT_EQ(adapter.random.state, qel_formats::world_random::WorldRandom{seed}.next());

  // The tick brings the elapsed time to 20 ms, so a lifetime of 20 is reached but not passed, and
  // 19 is passed.
  for (auto [lifetime, ended] : {std::pair{20u, false}, std::pair{19u, true}}) {
    ActorTasks owner;
    put(owner, ActorTaskSlot::Primary, task<F::AttractAttentionCue>(AttractAttentionCueTaskState{0, lifetime}));
    Adapter cue;
    ASSERT_TRUE(dispatch(owner, cue));
    EXPECT_EQ(cue.requests.size(), ended ? 1u : 0u) << lifetime;
  }
  // An expired cue the root's hand-off does not own.
  ActorTasks owner;
  const ActorTaskId cue_id =
      put(owner, ActorTaskSlot::Primary, task<F::AttractAttentionCue>(AttractAttentionCueTaskState{0, 0}));
  Adapter unowned;
  unowned.transition_result = Adapter::Transition::cue_owner_failed(3);
  const auto refused = dispatch(owner, unowned);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, K::AttractAttentionCueOwner);
  EXPECT_EQ(refused.error().visit, (ActorTaskVisit{ActorTaskSlot::Primary, cue_id}));
  // The failure also carries the clock as already advanced: the 20 ms were committed before the
  // hand-off was tried and are not taken back.
  EXPECT_EQ(refused.error().committed_prefix->elapsed_ms, 20u);
}

// ---- The frame's consistency stops ----

TEST(ActorTaskDispatcherVisitor, ConsistencyStopsNameTheirCondition) {
  // This adapter is shared by all blocks, and each hook set below refers to the owner of its own
  // block, so a new block has to replace the hook before it dispatches.
  Adapter adapter;
  {
    // A wrapper whose state another visit holds apart.
    ActorTasks owner;
    const ActorTaskId id = put(owner, ActorTaskSlot::Primary, task<F::SharedRetarget>(SharedRetargetTaskState{}));
    expect_fatal_stop_text(
        [&] {
          // The outer visit takes the state out of the wrapper for as long as its function runs.
          // The nested dispatch therefore meets a live wrapper without state and must stop instead
          // of skipping it.
          owner.begin_exact_visit_with(ActorTaskSlot::Primary, id, [&](ActorTaskRuntime&) { (void)dispatch(owner, adapter); });
        },
        "a live task wrapper must own inner state");
  }
  {
    // A step that ends its own callback and retires itself reclaims its wrapper too early.
    ActorTasks owner;
    const ActorTaskId id = put(owner, ActorTaskSlot::Primary, task<F::SharedRetarget>(SharedRetargetTaskState{}));
    // Closing its own window by hand lets the retired wrapper be reclaimed while the frame is
    // still working on it. The frame finds the wrapper gone when the step returns and stops.
    adapter.on_mover = [&](ActorTaskVisit, wander_near_location::WanderNearPrivateState&) {
      owner.clear_slot_with_retirement(ActorTaskSlot::Primary);
      owner.finish_exact_visit(id);
    };
    expect_fatal_stop_text([&] { (void)dispatch(owner, adapter); }, "an executing wrapper is reclaimed only after callback unwind");
  }
  {
    // A step that swaps its own state for another family's under the same id.
    ActorTasks owner;
    const ActorTaskId id = put(owner, ActorTaskSlot::Primary, task<F::SharedRetarget>(SharedRetargetTaskState{}));
    // The new state is written over the old one, so the id and the wrapper stay the same and only
    // the family differs. The message gives the numbers of both: 19 for Run Away, which was found,
    // and 20 for Shared Retarget, which was visited.
    adapter.on_mover = [&](ActorTaskVisit, wander_near_location::WanderNearPrivateState&) {
      *owner.exact_callback_state_mut(id, ActorTaskSlot::Primary) = task<F::RunAway>();
    };
    expect_fatal_stop_text([&] { (void)dispatch(owner, adapter); },
                "a surviving task cannot change family without wrapper replacement (found 19, expected 20)");
    EXPECT_FALSE(owner.wrappers().find(id)->flags.in_callback);
  }
  // The last hook still refers to an owner and an id whose block has ended. It must be dropped
  // before the adapter is used again, or a mover run would reach through dead references.
  adapter.on_mover = nullptr;
  struct StopCase {
    ActorTaskRuntime state;
    const char* message;
  };
  // Each family has its own message, so the full text also proves that the walk reached the branch
  // for that family and not a shared fallback.
  const StopCase unreachable[] = {
      {task<F::None>(), "internal error: entered unreachable code: None requires the relation owner's linked Sub-I visit"},
      {task<F::AttractAttentionTargetRoute>(),
       "internal error: entered unreachable code: Attract target route was rejected before generic task traversal"},
      {task<F::SharkAttack>(), "internal error: entered unreachable code: targeted pursuit requires its native owner exact visit"},
      {task<F::TrashFurniture>(), "internal error: entered unreachable code: Furniture requires its exact native visit"},
      {task<F::Queen>(), "internal error: entered unreachable code: Queen requires its native visit"},
      {task<F::BoulderResting>(),
       "internal error: entered unreachable code: Resting boulders require their native class20 visit"},
      {task<F::GuidedMissile>(), "internal error: entered unreachable code: Entity weapons require their native body visit"},
      {task<F::TractorBeam>(), "internal error: entered unreachable code: Tractor Beam requires its native visit"},
  };
  for (const auto& c : unreachable) {
    // Behind the entry's refusal these only reach the frame directly.
    ActorTasks owner;
    put(owner, ActorTaskSlot::Primary, c.state);
    expect_fatal_stop_text([&] { (void)visit_slots_fresh_phased_with_from(owner, ActorTaskSlot::Primary, adapter, 0, {}); },
                c.message);
  }
}

namespace {

using Kind = AttractAttentionCandidatePrefixKind;
// The visit that the pending record names. The failing rows change either its slot or its task id,
// never both, so each half is proved to be compared.
const ActorTaskVisit PREFIX_CANDIDATE{ActorTaskSlot::Secondary, 12};

// A record still waiting for its candidate. The search context is stored twice with equal
// contents, so a test can tell whether an override rewrote both copies or only one.
OrdinaryType9AttractAttentionCandidateOwner pending_record() {
  OrdinaryType9AttractAttentionCandidateOwner r;
  r.state = 0;
  r.entity_id = 40;
  r.visit = PREFIX_CANDIDATE;
  r.cue = {ActorTaskSlot::Tertiary, 13};
  r.search_context = {3840, 0x8};
  r.kept_search_context = r.search_context;
  return r;
}

struct FailureCase {
  const char* what;
  CandidatePrefixReasons root;
  std::uint8_t state;
  ActorTaskVisit visit;
  std::uint32_t reason;
};
// A record that no longer waits (states 2 and 3) and one naming another visit give different
// reasons, and the numbers depend on the root: a wrong visit is 1 for Wander and Attract Attention
// but 2 for Go To Job.
const FailureCase FAILURES[] = {
    {"Wander, accepted", WANDER_CANDIDATE_PREFIX_REASONS, 2, PREFIX_CANDIDATE, 2},
    {"Wander, empty", WANDER_CANDIDATE_PREFIX_REASONS, 3, PREFIX_CANDIDATE, 2},
    {"Wander, another slot", WANDER_CANDIDATE_PREFIX_REASONS, 1, {ActorTaskSlot::Primary, 12}, 1},
    {"Wander, another task", WANDER_CANDIDATE_PREFIX_REASONS, 0, {ActorTaskSlot::Secondary, 11}, 1},
    {"Go To Job, accepted", GO_TO_JOB_CANDIDATE_PREFIX_REASONS, 2, PREFIX_CANDIDATE, 3},
    {"Go To Job, another task", GO_TO_JOB_CANDIDATE_PREFIX_REASONS, 0, {ActorTaskSlot::Secondary, 11}, 2},
    {"Attract Attention, empty", ATTRACT_ATTENTION_CANDIDATE_PREFIX_REASONS, 3, PREFIX_CANDIDATE, 3},
    {"Attract Attention, another task", ATTRACT_ATTENTION_CANDIDATE_PREFIX_REASONS, 0, {ActorTaskSlot::Secondary, 11},
     1},
};

struct PrefixCase {
  const char* what;
  std::uint32_t word, override_word;
  Kind kind;
  std::uint32_t prefix_word;
  std::uint32_t filter;  // the search's, and the record's afterwards
};
// Bits 16 and 17 of the draw decide, and either one set skips the search. For 0xABCE1234 the upper
// half is 0xABCE, whose low two bits are 10, so it skips and reports 0xABCE. In 0xFFFC0000 and
// 0x00040000 both bits are clear, so the other set bits do not matter.
const PrefixCase PREFIXES[] = {
    {"bit 16 of the draw skips", 0x0001'0000, 0, Kind::Skip, 0x0001, 0x8},
    {"bit 17 of the draw skips, the override unused", 0xABCE'1234, 7, Kind::Skip, 0xABCE, 0x8},
    {"a draw with both bits clear and no override searches as issued", 0xFFFC'FFFF, 0, Kind::Default, 0, 0x8},
    {"an override becomes the filter", 0, 0x20, Kind::Override, 0x20, 0x20},
    {"the all-ones override is a filter of zero", 0x0004'0000, 0xFFFF'FFFF, Kind::Override, 0, 0},
};

}  // namespace

// A missing record gives the same reason as one that is no longer waiting, 2 for Wander.
TEST(AttractAttentionCandidatePrefix, AnAbsentRecordOrOneNamingAnotherTaskFailsWithTheRootsReason) {
  ActorTaskCallbackPrefix prefix;
  EXPECT_EQ(run_attract_attention_candidate_prefix(nullptr, PREFIX_CANDIDATE, 0, 0, WANDER_CANDIDATE_PREFIX_REASONS, prefix),
            std::unexpected(2u));
  for (const FailureCase& c : FAILURES) {
    OrdinaryType9AttractAttentionCandidateOwner record = pending_record();
    record.state = c.state;
    // The draw of 0 and the override 0x20 would rewrite the filter if the record were accepted. A
    // filter still at 0x8 and an empty common axis thus show that the checks come before any
    // write.
    const auto begun = run_attract_attention_candidate_prefix(&record, c.visit, 0, 0x20, c.root, prefix);
    ASSERT_FALSE(begun) << c.what;
    EXPECT_EQ(begun.error(), c.reason) << c.what;
    EXPECT_EQ(record.search_context.filter, 0x8u) << c.what;
    EXPECT_FALSE(record.actor_common_axis) << c.what;
  }
  // One prefix is passed to every failing call above, so a single comparison shows that none of
  // them wrote to it.
  EXPECT_EQ(prefix, ActorTaskCallbackPrefix{});
}

// Two gate bits have four combinations and only the one with both clear goes on to search. The
// override is looked at after that, so a skipped draw leaves the filter at 0x8 even with an
// override of 7.
TEST(AttractAttentionCandidatePrefix, ThreeDrawsInFourSkipAndAnOverrideRewritesTheSearch) {
  for (const PrefixCase& c : PREFIXES) {
    OrdinaryType9AttractAttentionCandidateOwner record = pending_record();
    ActorTaskCallbackPrefix prefix;
    const auto begun = run_attract_attention_candidate_prefix(&record, PREFIX_CANDIDATE, c.word, c.override_word,
                                                              WANDER_CANDIDATE_PREFIX_REASONS, prefix);
    ASSERT_TRUE(begun) << c.what;
    EXPECT_EQ(begun->kind, c.kind) << c.what;
    EXPECT_EQ(begun->word, c.prefix_word) << c.what;
    EXPECT_EQ(prefix.candidate_prefix, c.kind) << c.what;
    EXPECT_EQ(prefix.candidate_prefix_word, c.prefix_word) << c.what;
    EXPECT_EQ(record.search_context.filter, c.filter) << c.what;
    EXPECT_EQ(record.kept_search_context.filter, c.filter) << c.what;
    // The common axis is allocated only when an override is applied, including the all-ones one
    // whose filter is zero.
    EXPECT_EQ(record.actor_common_axis.has_value(), c.kind == Kind::Override) << c.what;
    const auto search = begun->acquisition();
    EXPECT_EQ(search.acquire, c.kind != Kind::Skip) << c.what;
    // The result has two shapes: a skip carries the upper half of the draw, and a search carries
    // its context. The remaining fields are checked only for the shape they belong to.
    if (c.kind == Kind::Skip) {
      EXPECT_EQ(search.random_low16, c.prefix_word) << c.what;
    } else {
      EXPECT_EQ(search.search_context.range, 3840u) << c.what;
      EXPECT_EQ(search.search_context.filter, c.filter) << c.what;
      // The write is reported by its presence, not by its value, so an override that sets the
      // filter to 0 still counts as one.
      EXPECT_EQ(search.filter_write.has_value(), c.kind == Kind::Override) << c.what;
    }
  }
}

// An override allocates the common axis and expects to find it empty. The draw of 0 passes the
// gate and 0x20 selects the override, which leads straight to the axis already holding 5; a
// skipped or default search does not allocate it.
TEST(AttractAttentionCandidatePrefix, AnOverrideOverAnAllocatedCommonAxisIsAFatalStop) {
  OrdinaryType9AttractAttentionCandidateOwner record = pending_record();
  record.actor_common_axis = 5;
  ActorTaskCallbackPrefix prefix;
  expect_fatal_stop_text(
      [&] {
        (void)run_attract_attention_candidate_prefix(&record, PREFIX_CANDIDATE, 0, 0x20,
                                                     WANDER_CANDIDATE_PREFIX_REASONS, prefix);
      },
      "internal error: entered unreachable code: candidate prefix authenticated the common-axis allocation");
}

}  // namespace qel_game::actor_task_dispatcher::dispatcher_test
