/*
 * Tests the route from the inside out: one evaluation of the callback, the lifetime clock, the
 * transition request, the visit through the task owner, and the bounded frame loop. The callback
 * tests start from a call that would let the route go on and change a few inputs at a time, while
 * a recording mover shows whether evaluation got as far as moving. The loop tests replace the real
 * frame machine with one that only counts answers, which makes the resume limits exact.
 */
#include "qel_game/families/common/shared_target_route.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qel_game::shared_target_route::shared_target_route_test {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using wander_near_location::pack_position_words;
using Result = SharedTargetRouteCallbackResult;
using wander_near_location::RawPositionWords;

// The evaluator takes the target and predicate errors ready-made from its caller, and deduces the
// mover's error type from what the step returns. Three separate types show which alternative of
// the error variant was filled.
struct TargetError {
  std::string message;
};
struct PredicateError {
  std::string message;
};
struct MoverError {
  int code = 0;
};
using Error = SharedTargetRouteCallbackError<TargetError, PredicateError, MoverError>;

// The handle must be non-zero, since the evaluator treats 0 as having no target and returns before
// any other check.
WanderNearPrivateState tracking(std::uint32_t id) {
  WanderNearPrivateState s;
  s.tracked_entity_handle = id;
  return s;
}

// A route call with a recording mover.
struct RouteCall {
  // These defaults make a route that goes on: the target is 100 away on x, inside the limit of
  // 256; its state value 1 is non-zero with the dying bit 0x4000 clear; all its bits are known;
  // and the mover reports motion. A case therefore needs to change only what it is about.
  WanderNearPrivateState state = tracking(5);
  RetailRuntimeValue<CommonAxisDescriptor> axis = RetailRuntimeValue<CommonAxisDescriptor>::known({256, 0});
  SharedTargetRouteTargetSnapshot target{true, 1, 0xFFFFFFFFu, 0, 0};
  std::uint64_t actor = pack_position_words({1000, 10, 2000});
  std::optional<std::uint64_t> target_position = pack_position_words({1100, 10, 2000});
  std::expected<bool, MoverError> mover_answer = true;
  int mover_runs = 0;

  std::expected<std::optional<Result>, Error> run() {
    // The context keeps a pointer to this call's axis, so the axis has to outlive the evaluation.
    // Entity id 7 is checked later in the errors' call record.
    const SharedTargetRouteCallContext context{{ActorTaskSlot::Primary, 3}, &axis, 7, 16667, 1};
    return evaluate_shared_target_route_callback(
        state, context, target, actor, target_position,
        [&](WanderNearPrivateState& s) {
          ++mover_runs;
          // The mark of 42 lets a test prove that the mover was given the caller's own state and
          // not a copy.
          s.reversal_timer_ms = 42;  // the mover may change the record
          return mover_answer;
        },
        TargetError{"Capture target state"}, PredicateError{"Capture route axis"});
  }
};

// The checks run in a fixed order: handle and presence, dying bit, zero value, axis. Each of them
// returns before the mover is called, so a refused route leaves the actor unmoved for that frame.
TEST(SharedTargetRoute, TargetChecksComeFirstAndStopTheMover) {
  struct Case {
    const char* what;
    void (*change)(RouteCall&);
    std::optional<Result> result;  // none: an error
    std::optional<Error::Kind> error;
    bool mover_runs;
  };
  const Case cases[] = {
      {"no target", [](RouteCall& c) { c.state.tracked_entity_handle = 0; }, Result::InvalidTarget, {}, false},
      {"target gone", [](RouteCall& c) { c.target.present = false; }, Result::InvalidTarget, {}, false},
      {"dying bit not defined, though set",
       [](RouteCall& c) {
         // Mask 0x00FF does not cover bit 0x4000, so the bit set in the value proves nothing. The
         // answer is an error rather than InvalidTarget.
         c.target = {true, 0x4000, 0x00FF, 0, 0};
       },
       {},
       Error::Kind::Target,
       false},
      {"dying", [](RouteCall& c) { c.target.value = 0x4001; }, Result::InvalidTarget, {}, false},
      {"stateless, all known", [](RouteCall& c) { c.target.value = 0; }, Result::InvalidTarget, {}, false},
      {"stateless, partly known",
       [](RouteCall& c) {
         // Here the dying bit is known and clear, so that check passes. The value reads 0, but the
         // other bits are unknown, so the zero can't be confirmed; with a full mask the same value
         // gives InvalidTarget, as in the case above.
         c.target = {true, 0, 0x4000, 0, 0};
       },
       {},
       Error::Kind::Target,
       false},
      {"axis unknown", [](RouteCall& c) { c.axis = {}; }, {}, Error::Kind::Predicate, false},
  };
  for (const Case& c : cases) {
    RouteCall call;
    c.change(call);
    const auto r = call.run();
    EXPECT_EQ(call.mover_runs, c.mover_runs ? 1 : 0) << c.what;
    if (c.error) {
      ASSERT_FALSE(r.has_value()) << c.what;
      EXPECT_EQ(r.error().kind, *c.error) << c.what;
      EXPECT_EQ(r.error().call.entity_id, 7u);
      // The call record is filled from the state before the first check, so even the earliest
      // error names the tracked target.
      EXPECT_EQ(r.error().call.target_id, call.state.tracked_entity_handle);
    } else {
      ASSERT_TRUE(r.has_value()) << c.what;
      EXPECT_EQ(*r, c.result) << c.what;
    }
  }
  RouteCall message;
  message.target.known_mask = 0x00FF;
  EXPECT_EQ(std::get<0>(message.run().error().error).message, "Capture target state");
}

// The box test uses the positions from before the move, but its verdict is reported only after the
// mover has run. An actor outside the box therefore still gets its frame of motion.
TEST(SharedTargetRoute, TheAxisBoxIsStrictAndWrapsTheMoverAlwaysRuns) {
  struct Case {
    const char* what;
    RawPositionWords target;
    std::uint32_t limit;
    bool moved;
    std::optional<Result> result;
  };
  // With both on the same z, x 1000 against 1255 differs by 255 and is inside a limit of 256,
  // while 1256 differs by exactly 256 and is outside. Being at rest matters only inside the box.
  const Case cases[] = {
      {"255 away inside 256", {1255, 10, 2000}, 256, true, std::nullopt},
      {"255 away, the mover at rest", {1255, 10, 2000}, 256, false, Result::NonZeroPredicateAndZeroMover},
      {"256 away is outside", {1256, 10, 2000}, 256, true, Result::ZeroPredicate},
      // 1000 - 65280 wraps to a difference of 256.
      {"65280 away wraps to 256",
       {1000, 10, static_cast<std::int16_t>(2000 + 65280 - 65536)},
       256,
       true,
       Result::ZeroPredicate},
      {"limit 0 holds anywhere", {static_cast<std::int16_t>(30000), 500, 9}, 0, true, std::nullopt},
  };
  for (const Case& c : cases) {
    RouteCall call;
    call.axis = RetailRuntimeValue<CommonAxisDescriptor>::known({static_cast<std::int32_t>(c.limit), 0});
    call.target_position = pack_position_words(c.target);
    call.mover_answer = c.moved;
    const auto r = call.run();
    ASSERT_TRUE(r.has_value()) << c.what;
    EXPECT_EQ(*r, c.result) << c.what;
    EXPECT_EQ(call.mover_runs, 1) << c.what;
    EXPECT_EQ(call.state.reversal_timer_ms, 42) << c.what;
  }
  // The target is 8000 away, which alone would give ZeroPredicate. The mover's failure is looked
  // at first, so the error wins.
  RouteCall failing;
  failing.target_position = pack_position_words({9000, 10, 2000});
  failing.mover_answer = std::unexpected(MoverError{3});
  const auto r = failing.run();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, Error::Kind::Mover);
  EXPECT_EQ(std::get<2>(r.error().error).code, 3);
  // The workers' route: no target position makes the predicate false.
  RouteCall positionless;
  positionless.target_position.reset();
  // The mover reports motion here, so ZeroPredicate can come only from the absent position.
  EXPECT_EQ(*positionless.run(), Result::ZeroPredicate);
}

// Expiry needs the clock to be strictly past the limit, so a fixed limit of 0 still holds at 0 ms
// and ends at 1 ms.
TEST(SharedTargetRoute, AFixedLifetimeExpiresOnlyPastItsLimitAndUnlimitedNever) {
  using Kind = SharedTargetRouteLifetime::Kind;
  struct Case {
    SharedTargetRouteLifetime lifetime;
    std::uint32_t elapsed_ms;
    bool expired;
  };
  const Case cases[] = {
      {SharedTargetRouteLifetime::fixed(5000), 5000, false}, {SharedTargetRouteLifetime::fixed(5000), 5001, true},
      {SharedTargetRouteLifetime::fixed(0), 0, false},       {SharedTargetRouteLifetime::fixed(0), 1, true},
      {SharedTargetRouteLifetime::unlimited(), 0xFFFF'FFFFu, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.lifetime.expired_at(c.elapsed_ms), c.expired) << c.lifetime.limit_ms << " at " << c.elapsed_ms;
  }
  // The stored tag words: 0 for a fixed limit, 1 for none; a default lifetime is unlimited.
  EXPECT_EQ(static_cast<std::uint32_t>(SharedTargetRouteLifetime::fixed(7).kind), 0u);
  EXPECT_EQ(static_cast<std::uint32_t>(SharedTargetRouteLifetime{}.kind), 1u);
  EXPECT_EQ(SharedTargetRouteLifetime{}.kind, Kind::Unlimited);
  // A fixed limit of 0 is an optional that holds 0, not an empty one. Testing the number instead
  // of the optional would confuse it with an unlimited lifetime.
  EXPECT_EQ(SharedTargetRouteLifetime::fixed(0).fixed_limit_ms(), std::optional<std::uint32_t>(0));
  EXPECT_EQ(SharedTargetRouteLifetime::unlimited().fixed_limit_ms(), std::nullopt);
  EXPECT_NE(SharedTargetRouteLifetime::fixed(0), SharedTargetRouteLifetime::unlimited());
}

TEST(SharedTargetRoute, LifetimeAndTransitions) {
  SharedTargetRouteTaskState task;
  task.lifetime = SharedTargetRouteLifetime::fixed(1000);
  int first_due = 0;
  for (int visit = 1; visit <= 100 && first_due == 0; ++visit) {
    if (begin_shared_target_route_visit(task, 16667) == ActorTaskLifetimeStatus::OwnerTransitionDue) first_due = visit;
  }
  // Each visit adds the 16 whole milliseconds of 16667 microseconds. After 62 visits the clock is
  // at 992, still within 1000; the 63rd brings it to 1008.
  EXPECT_EQ(first_due, 63);
  EXPECT_EQ(task.elapsed_ms, 1008u);

  // The part below a millisecond is dropped at each visit, not carried over. Ten visits of 999
  // microseconds leave the clock at 0, so even a limit of 0 is not passed.
  SharedTargetRouteTaskState slow;
  slow.lifetime = SharedTargetRouteLifetime::fixed(0);
  for (int k = 0; k < 10; ++k)
    EXPECT_EQ(begin_shared_target_route_visit(slow, 999), ActorTaskLifetimeStatus::WithinLifetime);
  EXPECT_EQ(slow.elapsed_ms, 0u);
  // A default task has no limit, so a clock close to the top of its 32 bits is still within its
  // lifetime.
  SharedTargetRouteTaskState unlimited;
  unlimited.elapsed_ms = 0xFFFFFF00u;
  EXPECT_EQ(begin_shared_target_route_visit(unlimited, 125000), ActorTaskLifetimeStatus::WithinLifetime);

  const ActorTaskVisit visit{ActorTaskSlot::Primary, 9};
  const auto due = ActorTaskLifetimeStatus::OwnerTransitionDue;
  const auto within = ActorTaskLifetimeStatus::WithinLifetime;
  EXPECT_EQ(shared_target_route_transition(visit, within, std::nullopt), std::nullopt);
  const auto expired = shared_target_route_transition(visit, due, std::nullopt);
  ASSERT_TRUE(expired);
  EXPECT_EQ(expired->reason.stored(), SHARED_TARGET_ROUTE_LIFETIME_EXPIRED);
  // When a result and an expired lifetime meet, the reason is the result's own value, and the
  // expiry survives only in the committed prefix.
  const auto tagged = shared_target_route_transition(visit, due, Result::ZeroPredicate);
  ASSERT_TRUE(tagged);
  EXPECT_EQ(tagged->reason.stored(), 0x4BE0C8u);
  EXPECT_EQ(tagged->committed_prefix.lifetime_status, due);
  EXPECT_EQ(tagged->task_id, 9u);
}

// A visit names the slot, the task id and the family. The opening step advances the clock before
// the callback runs: 20000 microseconds add 20 ms.
TEST(SharedTargetRoute, TheOwnersVisitDropsTheOutcomeOfARetiredTask) {
  actor_task_dispatcher::ActorTasks owner;
  SharedTargetRouteTaskState route;
  route.private_state.tracked_entity_handle = 4;
  const auto id = owner.replace_prepared_with_retirement(
      ActorTaskSlot::Primary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::CapturePeoplePursuit>(route));
  auto owner_of = [&] { return &owner; };
  auto open = [](SharedTargetRouteTaskState& t) { (void)begin_shared_target_route_visit(t, 20000); };
  // A visit writes the callback's changes back.
  auto kept = task_callback::run_exact_task_visit<ActorTaskRuntimeFamily::CapturePeoplePursuit>(
      owner_of, ActorTaskSlot::Primary, id, open, [](SharedTargetRouteTaskState& t) {
        t.private_state.direction = -1;
        return 1;
      });
  EXPECT_TRUE(kept.visited);
  EXPECT_EQ(kept.outcome, 1);
  const auto* state =
      owner.state_in_slot(ActorTaskSlot::Primary)->get_if<ActorTaskRuntimeFamily::CapturePeoplePursuit>();
  EXPECT_EQ(state->elapsed_ms, 20u);
  EXPECT_EQ(state->private_state.direction, -1);
  // A task of another family is not visited.
  auto other = task_callback::run_exact_task_visit<ActorTaskRuntimeFamily::FishTargetRoute>(
      owner_of, ActorTaskSlot::Primary, id, open, [](SharedTargetRouteTaskState&) { return 2; });
  EXPECT_FALSE(other.visited);
  // Retired during its own callback: the outcome goes, and so does the wrapper.
  auto retired = task_callback::run_exact_task_visit<ActorTaskRuntimeFamily::CapturePeoplePursuit>(
      owner_of, ActorTaskSlot::Primary, id, open, [&](SharedTargetRouteTaskState&) {
        // The callback retires the very task it is running for. Its return value of 3 must not
        // reach the owner, because the task it speaks for is gone.
        owner.clear_slot_with_retirement(ActorTaskSlot::Primary);
        return 3;
      });
  EXPECT_TRUE(retired.visited);
  EXPECT_FALSE(retired.still_alive);
  EXPECT_EQ(retired.outcome, std::nullopt);
  EXPECT_TRUE(owner.wrappers().empty());
}

// A frame machine that asks for actions until it has had `actions` answers.
struct CountingMachine {
  // Polling asks for an action while `resumed` is below `actions` and reports completion once they
  // are equal, so a machine with 23 actions completes after exactly 23 resumes.
  std::uint32_t actions = 0;
  std::uint32_t resumed = 0;
  common_mover::frame_machine::CommonMoverFramePoll poll() const {
    if (resumed < actions) return common_mover::frame_machine::CommonMoverFrameAction{};
    return common_mover::frame_machine::poll_answer::Complete{};
  }
  std::expected<void, common_mover::frame_machine::CommonMoverFrameAdvanceError> resume(
      const common_mover::frame_machine::CommonMoverFrameResult&) {
    ++resumed;
    return {};
  }
};

TEST(SharedTargetRouteStandardLoop, TwentyThreeResumesAreAllowedTheTwentyFourthDoesNotTerminate) {
  auto perform = [](const common_mover::frame_machine::CommonMoverFrameAction&)
      -> std::expected<common_mover::frame_machine::CommonMoverFrameResult, int> {
    // The loop only counts answers: any commit of any snapshot will do.
    static const common_mover::frame_machine::CommonMoverFrameSnapshot snapshot{};
    // The result holds only a reference to the snapshot, so the snapshot is static; a plain local
    // would be gone once the lambda returned.
    return common_mover::frame_machine::result::CommitResult{{}, std::cref(snapshot)};
  };
  CountingMachine fits{23};
  const auto done = run_standard_loop(fits, perform);
  ASSERT_TRUE(done.has_value());
  EXPECT_TRUE(*done);
  CountingMachine endless{1000};
  const auto stuck = run_standard_loop(endless, perform);
  ASSERT_FALSE(stuck.has_value());
  EXPECT_EQ(std::get<3>(stuck.error().error), "01430 did not terminate");
  // The limit is spent in full: the machine is resumed 24 times, still wants an action, and only
  // then does the loop give up.
  EXPECT_EQ(endless.resumed, 24u);
  auto failing = [](const common_mover::frame_machine::CommonMoverFrameAction&)
      -> std::expected<common_mover::frame_machine::CommonMoverFrameResult, int> { return std::unexpected(5); };
  CountingMachine any{3};
  // A failed action comes back unchanged as the third alternative of the loop's error, apart from
  // the machine's own block and refusal.
  EXPECT_EQ(std::get<2>(run_standard_loop(any, failing).error().error), 5);
  // The type-47 chase frame is bounded at 1,024 rounds.
  CountingMachine long_frame{1023};
  EXPECT_TRUE(*run_type47_chase_loop(long_frame, perform));
  CountingMachine stalled{5000};
  EXPECT_EQ(std::get<3>(run_type47_chase_loop(stalled, perform).error().error), "Type-47 Chase did not terminate");
  // Both loops share one driver and differ in limit and message, so the boundary falls the same
  // way: 1023 answers complete, and the 1024th resume without completion is the last.
  EXPECT_EQ(stalled.resumed, 1024u);
}

}  // namespace qel_game::shared_target_route::shared_target_route_test
