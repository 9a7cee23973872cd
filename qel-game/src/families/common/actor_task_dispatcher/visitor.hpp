#pragma once

// The fresh phased slot visitor: runs a person's tasks for one scheduler
// callback. It walks the owner's slots in the visit order of a start slot and
// reads each slot at the moment it gets there, so a task published into a
// later slot during the walk is visited in the same call. For each task:
// phase preparation (the clock advances, the phase record is taken), the
// callback window (the family's step runs with the wrapper marked in its
// callback) and phase application (the step's outcome is applied to the
// surviving task, or turned into the root's result). The first root
// transition or failure ends the walk.
//
// The frame allocates nothing; it finds the visited task again by id at every
// stage instead of holding its wrapper across a step that may publish or
// retire tasks.

#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>

#include "qel_core/fatal.hpp"
#include "qel_game/families/common/actor_task_dispatcher/adapter.hpp"
#include "qel_game/families/common/guard_location_owner.hpp"

namespace qel_game::actor_task_dispatcher {

// The slots a walk from `start` visits, in order.
constexpr std::span<const ActorTaskSlot> visit_order(ActorTaskSlot start) {
  return std::span<const ActorTaskSlot>(actor_task_owner::ACTOR_TASK_SLOTS).subspan(static_cast<std::size_t>(start));
}

// The phase of a family this dispatcher runs; none for the families that
// their own owners visit elsewhere.
std::optional<ActorTaskDispatcherPhaseCode> dispatched_phase(ActorTaskRuntimeFamily family);

// The fatal stop of a family that never reaches a person's dispatch.
[[noreturn]] void stop_unreachable_family(ActorTaskRuntimeFamily family);

// Phase preparation: advances the task's clock by the frame's milliseconds
// and takes its phase record. Only for dispatched families.
ActorTaskDispatcherPhase prepare_actor_task_phase(ActorTaskRuntime& state, std::uint32_t frame_ms);

// The consistency stops of the frame and the steps.
[[noreturn]] void stop_surviving_task_changed_family(const ActorTaskRuntime* found, ActorTaskRuntimeFamily expected);

// What a step leaves when its window closes: one alternative per phase code
// (the alternative's index is the code).
template <class E>
struct GoToJobWindowOutcome {
  WanderNearPrivateState private_state{};
  std::expected<WanderNearTaggedResult, E> result;
};

template <class E>
using ActorTaskCallbackOutcome =
    std::variant<std::expected<WanderMoverCompletion, E>,                                 // 0 Wander
                 AttractAttentionCandidateCallbackOutcome<E>,                              // 1
                 std::monostate,                                                           // 2 Cue
                 GoToJobWindowOutcome<E>,                                                  // 3
                 std::expected<ChaseTargetCallbackResult, E>,                              // 4
                 std::expected<search_attack::TargetAcquisitionCallbackResult, E>,         // 5
                 std::expected<std::optional<std::uint32_t>, E>,                           // 6
                 std::expected<FollowBeaconsFollowingCallbackResult, E>,                   // 7
                 std::expected<std::uint32_t, E>,                                          // 8 Aim And Fire tag
                 GuardLocationAcquisitionCallbackOutcome<E>,                               // 9
                 std::expected<RunAwayCallbackSuccess, E>,                                 // 10
                 std::expected<std::uint8_t, E>,                                           // 11 Shared Retarget
                 DefecateMorbexTerrainCallbackOutcome<E>,                                  // 12
                 std::expected<std::uint8_t, E>,                                           // 13 Defecate Morbex Wander
                 std::expected<bool, E>>;                                                  // 14 Common Dying
static_assert(std::variant_size_v<ActorTaskCallbackOutcome<int>> == ACTOR_TASK_DISPATCHER_PHASE_COUNT);

// The Wander root's Wander callback: the wander retarget (one draw; two more
// and a new target within ±1024 raw units on x and z when bits 16 to 21 of
// the first are clear), then one common-mover frame towards the task's target,
// whose copy goes back into the task when the frame resolved (status 0 or 1).
template <class A>
std::expected<WanderMoverCompletion, typename A::AdapterError> run_ordinary_wander_callback(
    A& adapter, ActorTasks& owner, ActorTaskVisit visit, ActorTaskCallbackPrefix& prefix) {
  constexpr auto WANDER = ActorTaskRuntimeFamily::OrdinaryType9Wander;
  ActorTaskRuntime* runtime = owner.state_mut(visit.task_id);
  auto* state = runtime != nullptr ? runtime->get_if<WANDER>() : nullptr;
  if (state == nullptr) qel_core::fatal_stop("ordinary Wander visit changed family without wrapper replacement");
  const RawPositionWords position = adapter.current_raw_position();
  prefix.wander_retarget =
      state->private_state.retarget_tick(wander_near_location::pack_position_words(position), adapter.world_random());
  WanderNearPrivateState copy = state->private_state;
  auto moved = adapter.run_common_mover(visit.task_id, visit.slot, copy, std::uint8_t{1});
  if (!moved) return std::unexpected(std::move(moved.error()));
  if (*moved < MOVER_UNRESOLVED) {
    ActorTaskRuntime* again = owner.state_mut(visit.task_id);
    if (auto* still = again != nullptr ? again->get_if<WANDER>() : nullptr) still->private_state = copy;
  }
  return WanderMoverCompletion{*moved, {WANDER_MOVER_SINGLETON, MOVER_COMPLETION_TAG}};
}

namespace visitor_detail {

template <class A>
using Error = typename A::AdapterError;
template <class A>
using Outcome = ActorTaskCallbackOutcome<Error<A>>;
template <std::size_t I, class A, class... Args>
Outcome<A> outcome(Args&&... args) {
  return Outcome<A>(std::in_place_index<I>, std::forward<Args>(args)...);
}

// The state of the visited task when it still holds family F; else the
// family's own stop.
template <ActorTaskRuntimeFamily F>
ActorTaskRuntime::StateOf<F>& visited_state(ActorTasks& owner, ActorTaskId id, std::string_view message) {
  ActorTaskRuntime* runtime = owner.state_mut(id);
  auto* state = runtime != nullptr ? runtime->template get_if<F>() : nullptr;
  if (state == nullptr) qel_core::fatal_stop(message);
  return *state;
}

// Stage 5: the family's step, chosen by the family the task holds now.
template <class A>
Outcome<A> run_family_window(A& adapter, ActorTasks& owner, ActorTaskVisit visit, ActorTaskCallbackPrefix& prefix,
                             const ActorTaskCallbackTiming& timing) {
  using F = ActorTaskRuntimeFamily;
  const ActorTaskRuntime* runtime = owner.state_mut(visit.task_id);
  if (runtime == nullptr) qel_core::fatal_stop("a live callback must retain its inner task state");
  switch (runtime->family()) {
    case F::OrdinaryType9Wander:
      return outcome<0, A>(adapter.ordinary_wander_callback(owner, visit, prefix));
    case F::AttractAttentionCandidate: {
      if (runtime->get_if<F::AttractAttentionCandidate>() == nullptr)
        qel_core::fatal_stop("internal error: entered unreachable code: candidate visit retained its runtime family");
      const std::uint32_t word = adapter.world_random().next();
      return outcome<1, A>(adapter.attract_attention_callback(owner, visit, prefix, word));
    }
    case F::AttractAttentionCue:
      return outcome<2, A>();
    case F::GoToJob: {
      WanderNearPrivateState copy =
          visited_state<F::GoToJob>(owner, visit.task_id, "Go To Job visit changed family without wrapper replacement")
              .shared_target_route.private_state;
      auto result = adapter.go_to_job_callback(owner, visit, prefix, copy);
      return outcome<3, A>(GoToJobWindowOutcome<Error<A>>{copy, std::move(result)});
    }
    case F::ChaseTarget: {
      WanderNearPrivateState copy =
          visited_state<F::ChaseTarget>(owner, visit.task_id,
                                        "Chase Target visit changed family without wrapper replacement")
              .private_state;
      return outcome<4, A>(adapter.chase_target_callback(owner, visit, prefix, copy));
    }
    case F::TargetAcquisition: {
      visited_state<F::TargetAcquisition>(owner, visit.task_id,
                                          "target-acquisition visit changed family without replacement");
      auto found = [&] {
        // An adapter that can search the store in place does; the others lend their list.
        if constexpr (requires { adapter.search_target(prefix.radius, prefix.filter); }) {
          return adapter.search_target(prefix.radius, prefix.filter);
        } else {
          return search_attack::evaluate_target_acquisition_over_list(prefix.radius, prefix.filter,
                                                                      adapter.controlled_actor_id(),
                                                                      adapter.search_snapshot());
        }
      }();
      if (!found) return outcome<5, A>(std::unexpected(adapter.target_acquisition_failure(found.error())));
      if (found->kind != search_attack::TargetAcquisitionCallbackResult::Kind::BehaviorHandoffAbsent)
        return outcome<5, A>(*found);
      return outcome<5, A>(adapter.fleeing_handoff(owner, visit, *found->target));
    }
    case F::FollowBeaconAcquisition:
      visited_state<F::FollowBeaconAcquisition>(owner, visit.task_id,
                                                "Follow Beacons acquisition visit changed family without replacement");
      return outcome<6, A>(adapter.follow_beacon_acquisition_callback(owner, visit, prefix));
    case F::FollowBeaconsFollowing:
      visited_state<F::FollowBeaconsFollowing>(owner, visit.task_id,
                                               "Follow Beacons following visit changed family without replacement");
      return outcome<7, A>(adapter.follow_beacons_following_callback(owner, visit, prefix));
    case F::AimAndFire: {
      if (timing.auxiliary_word != 0) return outcome<8, A>(AIM_AND_FIRE_SKIPPED_TAG);
      const AimAndFirePrivateState state = aim_and_fire_private_state(owner.wrappers(), visit.task_id);
      return outcome<8, A>(adapter.aim_and_fire_callback(owner, visit, prefix, state));
    }
    case F::GuardLocationAcquisition:
      visited_state<F::GuardLocationAcquisition>(owner, visit.task_id,
                                                 "Guard Location acquisition visit changed family without replacement");
      adapter.world_random().next();
      return outcome<9, A>(adapter.guard_location_acquisition_callback(owner, visit));
    case F::RunAway: {
      const RunAwayTaskState copy = visited_state<F::RunAway>(
          owner, visit.task_id, "Run Away visit changed family without wrapper replacement");
      return outcome<10, A>(adapter.run_away_callback(owner, visit, prefix, copy, timing));
    }
    case F::SharedRetarget: {
      auto& state = visited_state<F::SharedRetarget>(
          owner, visit.task_id, "shared-retarget visit changed family without wrapper replacement");
      const std::uint64_t position = wander_near_location::pack_position_words(adapter.current_raw_position());
      // The retarget is written into the task at once; the mover works on a copy.
      auto [decision, copy] =
          shared_retarget_mover::stage_shared_retarget_callback(state.private_state, position, adapter.world_random());
      prefix.shared_retarget = decision;
      auto moved = adapter.run_common_mover(visit.task_id, visit.slot, copy, std::uint8_t{1});
      if (moved && *moved < MOVER_UNRESOLVED) {
        ActorTaskRuntime* again = owner.state_mut(visit.task_id);
        if (auto* still = again != nullptr ? again->get_if<F::SharedRetarget>() : nullptr)
          still->private_state = copy;
      }
      return outcome<11, A>(std::move(moved));
    }
    case F::DefecateMorbexTerrain:
      return outcome<12, A>(adapter.defecate_morbex_terrain_callback(owner, visit));
    case F::DefecateMorbexWander:
      return outcome<13, A>(adapter.defecate_morbex_wander_callback(owner, visit));
    case F::CommonDying:
      return outcome<14, A>(adapter.common_dying_callback(owner, visit));
    default:
      stop_unreachable_family(runtime->family());
  }
}

// What an application decided: go on, or the walk's result.
template <class A>
struct Applied {
  bool go_on = true;
  ActorTaskDispatchResultOf<A> result{std::nullopt};
};

template <class A>
Applied<A> go_on() {
  return {};
}
template <class A>
Applied<A> fail(ActorTaskDispatcherErrorKind kind, ActorTaskVisit visit, std::optional<ActorTaskCallbackPrefix> prefix,
                std::optional<Error<A>> error, ActorTaskTransitionRequest request = {}, std::uint32_t value = 0,
                std::uint32_t singleton = 0) {
  ActorTaskDispatcherError<Error<A>> failure{kind,  visit, ActorTaskRuntimeFamily::None, std::move(prefix),
                                             std::move(error), std::move(request), value, singleton};
  return {false, std::unexpected(std::move(failure))};
}

// A transition hook's result: go on, end with the root's transition, or end
// with the failure `kind` carrying the request.
template <class A, class Request>
Applied<A> transition(ActorTaskTransitionResultOf<A> result, ActorTaskDispatcherErrorKind kind, ActorTaskVisit visit,
                      const Request& request) {
  using Kind = typename ActorTaskTransitionResultOf<A>::Kind;
  switch (result.kind) {
    case Kind::Continue:
      return go_on<A>();
    case Kind::RootTransition:
      return {false, ActorTaskDispatchResultOf<A>(std::move(result.deferred))};
    case Kind::Failed:
      break;
  }
  return fail<A>(kind, visit, std::nullopt, std::move(result.error), ActorTaskTransitionRequest{request});
}

// Stage 7: the family's application rule for a surviving task.
template <class A>
Applied<A> apply_phase(A& adapter, ActorTasks& owner, ActorTaskVisit visit, const ActorTaskDispatcherPhase& phase,
                       Outcome<A>&& out) {
  using F = ActorTaskRuntimeFamily;
  using K = ActorTaskDispatcherErrorKind;
  const ActorTaskCallbackPrefix& prefix = phase.prefix;
  switch (phase.code) {
    case ActorTaskDispatcherPhaseCode::Wander: {
      auto& moved = std::get<0>(out);
      if (!moved) return fail<A>(K::OrdinaryWanderCommonMover, visit, prefix, std::move(moved.error()));
      if (moved->status >= MOVER_UNRESOLVED) return fail<A>(K::OrdinaryWanderUnresolvedCommonMover, visit, prefix, {});
      OrdinaryType9WanderTransitionRequest request{visit.slot, visit.task_id, {}, prefix};
      if (moved->status == MOVER_COMPLETED) {
        request.reason = {OrdinaryType9WanderTransitionReason::Kind::CommonMoverCompleted, moved->tagged};
      } else if (!prefix.due()) {
        return go_on<A>();
      }
      return transition<A>(adapter.ordinary_wander_transition(owner, request), K::OrdinaryWanderTransition, visit,
                           request);
    }
    case ActorTaskDispatcherPhaseCode::AttractAttentionCandidate: {
      auto& candidate = std::get<1>(out);
      if (candidate.prefix_failure)
        return fail<A>(K::AttractAttentionCandidatePrefix, visit, std::nullopt, std::nullopt, {},
                       *candidate.prefix_failure);
      if (candidate.error)
        return fail<A>(K::AttractAttentionCandidateCallback, visit, prefix, std::move(candidate.error));
      if (candidate.value == 0) return go_on<A>();
      if (candidate.value == 1)
        return fail<A>(K::AttractAttentionCandidateSurvivingAccepted, visit, prefix, std::nullopt, {},
                       candidate.candidate, candidate.singleton);
      adapter.refuse_family(F::AttractAttentionCandidate);
      return go_on<A>();
    }
    case ActorTaskDispatcherPhaseCode::AttractAttentionCue: {
      if (prefix.lifetime_ms >= prefix.elapsed_ms) return go_on<A>();
      const AttractAttentionCueTransitionRequest request{visit, prefix.elapsed_ms, prefix.lifetime_ms};
      auto result = adapter.attract_attention_cue_transition(owner, request);
      if (result.cue_not_owned) return fail<A>(K::AttractAttentionCueOwner, visit, prefix, std::move(result.error));
      return transition<A>(std::move(result), K::AttractAttentionCueTransition, visit, request);
    }
    case ActorTaskDispatcherPhaseCode::GoToJob: {
      auto& window = std::get<3>(out);
      visited_state<F::GoToJob>(owner, visit.task_id, "Go To Job visit changed family without wrapper replacement")
          .shared_target_route.private_state = window.private_state;
      if (!window.result) return fail<A>(K::GoToJobCallback, visit, prefix, std::move(window.result.error()));
      const std::uint32_t singleton = window.result->singleton_address;
      if (singleton == GO_TO_JOB_KEEP_SINGLETON) return go_on<A>();
      if (singleton == GO_TO_JOB_KEEP_WHILE_ALIVE_SINGLETON && !prefix.due()) return go_on<A>();
      const GoToJobTransitionRequest request{visit, *window.result, prefix, window.private_state};
      return transition<A>(adapter.go_to_job_transition(owner, request), K::GoToJobTransition, visit, request);
    }
    case ActorTaskDispatcherPhaseCode::ChaseTarget: {
      auto& chased = std::get<4>(out);
      if (!chased) return fail<A>(K::ChaseTargetCallback, visit, prefix, std::move(chased.error()));
      visited_state<F::ChaseTarget>(owner, visit.task_id,
                                    "Chase Target visit changed family without wrapper replacement")
          .private_state = chased->private_state;
      if (chased->singleton == CHASE_TARGET_KEEP_SINGLETON) return go_on<A>();
      if (!chased->singleton && !prefix.due()) return go_on<A>();
      const ActorTaskEndRequest request{visit, {chased->singleton}, false, prefix};
      return transition<A>(adapter.chase_target_transition(owner, request), K::ChaseTargetTransition, visit, request);
    }
    case ActorTaskDispatcherPhaseCode::TargetAcquisition: {
      auto& acquired = std::get<5>(out);
      if (!acquired) return fail<A>(K::TargetAcquisitionCallback, visit, prefix, std::move(acquired.error()));
      if (acquired->kind == search_attack::TargetAcquisitionCallbackResult::Kind::PropagateBehaviorResult)
        qel_core::fatal_stop(
            "internal error: entered unreachable code: Run Away C7D0/C6B0 returns zero after synchronous publication");
      return go_on<A>();
    }
    case ActorTaskDispatcherPhaseCode::FollowBeaconAcquisition: {
      auto& beacon = std::get<6>(out);
      if (!beacon) return fail<A>(K::FollowBeaconAcquisitionCallback, visit, prefix, std::move(beacon.error()));
      if (*beacon) adapter.refuse_family(F::FollowBeaconAcquisition);
      return go_on<A>();
    }
    case ActorTaskDispatcherPhaseCode::FollowBeaconsFollowing: {
      using R = FollowBeaconsFollowingCallbackResult;
      auto& following = std::get<7>(out);
      if (!following) return fail<A>(K::FollowBeaconsFollowingCallback, visit, prefix, std::move(following.error()));
      const bool style = following->kind == R::Kind::Style ||
                         (following->kind == R::Kind::Tagged && following->singleton == FOLLOWING_STYLE_SINGLETON);
      if (style) {
        const FollowBeaconsFollowingStyleResultRequest request{visit, prefix, *following};
        return transition<A>(adapter.follow_beacons_following_style_result(owner, request),
                             K::FollowBeaconsFollowingStyleResult, visit, request);
      }
      if (following->kind == R::Kind::Tagged && following->singleton == FOLLOWING_KEEP_SINGLETON) return go_on<A>();
      if (following->kind == R::Kind::Untagged && !prefix.due()) return go_on<A>();
      const ActorTaskEndRequest request{
          visit,
          {following->kind == R::Kind::Tagged ? std::optional<std::uint32_t>(following->singleton) : std::nullopt},
          false,
          prefix};
      return transition<A>(adapter.follow_beacons_following_transition(owner, request),
                           K::FollowBeaconsFollowingTransition, visit, request);
    }
    case ActorTaskDispatcherPhaseCode::AimAndFire: {
      auto& fired = std::get<8>(out);
      if (!fired) return fail<A>(K::AimAndFireCallback, visit, prefix, std::move(fired.error()));
      // One mapping: a due-tag becomes the refusal, a skipped callback waits
      // until the lifetime is due.
      std::uint32_t tag = *fired;
      if (tag == AIM_AND_FIRE_DUE_TAG) {
        tag = AIM_AND_FIRE_REFUSED_TAG;
      } else if (tag == AIM_AND_FIRE_SKIPPED_TAG) {
        tag = prefix.due() ? AIM_AND_FIRE_DUE_TAG : AIM_AND_FIRE_CONTINUE_TAG;
      }
      if (tag == AIM_AND_FIRE_CONTINUE_TAG) return go_on<A>();
      if (tag == AIM_AND_FIRE_REFUSED_TAG) {
        adapter.refuse_family(F::AimAndFire);
        return go_on<A>();
      }
      const ActorTaskEndRequest request{visit, {tag}, false, prefix};
      return transition<A>(adapter.aim_and_fire_transition(owner, request), K::AimAndFireTransition, visit, request);
    }
    case ActorTaskDispatcherPhaseCode::GuardLocationAcquisition: {
      auto& guarded = std::get<9>(out);
      if (guarded.error) {
        return fail<A>(guarded.prefix_failed ? K::GuardLocationAcquisitionPrefix : K::GuardLocationAcquisitionCallback,
                       visit, guarded.prefix_failed ? std::nullopt : std::optional(prefix), std::move(guarded.error));
      }
      if (guarded.result >= 2) adapter.refuse_family(F::GuardLocationAcquisition);
      return go_on<A>();
    }
    case ActorTaskDispatcherPhaseCode::RunAway: {
      auto& fled = std::get<10>(out);
      if (!fled) return fail<A>(K::RunAwayCallback, visit, prefix, std::move(fled.error()));
      visited_state<F::RunAway>(owner, visit.task_id, "Run Away visit changed family without wrapper replacement")
          .private_state = fled->private_state;
      if (fled->identity == RUN_AWAY_KEEP) return go_on<A>();
      if (fled->identity == RUN_AWAY_KEEP_WHILE_ALIVE && !prefix.due()) return go_on<A>();
      const auto& state = visited_state<F::RunAway>(
          owner, visit.task_id,
          "internal error: entered unreachable code: the dispatcher authenticates the surviving Run Away wrapper");
      const RunAwayTransitionRequest request{visit.slot,  visit.task_id, fled->identity,     prefix.due(),
                                             prefix,      state.audio,   state.private_state};
      return transition<A>(adapter.run_away_transition(owner, request), K::RunAwayTransition, visit, request);
    }
    case ActorTaskDispatcherPhaseCode::SharedRetarget: {
      auto& moved = std::get<11>(out);
      if (!moved) return fail<A>(K::SharedRetargetCommonMover, visit, prefix, std::move(moved.error()));
      if (*moved >= MOVER_UNRESOLVED) return fail<A>(K::SharedRetargetUnresolvedCommonMover, visit, prefix, {});
      SharedRetargetTransitionReason reason{};
      if (*moved == MOVER_COMPLETED) {
        reason = {SharedRetargetTransitionReason::Kind::CommonMoverCompleted,
                  {SHARED_RETARGET_MOVER_SINGLETON, MOVER_COMPLETION_TAG}};
      } else if (!(prefix.lifetime_ms < prefix.elapsed_ms)) {
        return go_on<A>();
      }
      const auto& state = visited_state<F::SharedRetarget>(
          owner, visit.task_id,
          "internal error: entered unreachable code: the dispatcher authenticates the surviving Shared Retarget "
          "wrapper");
      const SharedRetargetTransitionRequest request{visit.slot, visit.task_id, reason, prefix, state.private_state};
      return transition<A>(adapter.shared_retarget_transition(owner, request), K::SharedRetargetTransition, visit,
                           request);
    }
    case ActorTaskDispatcherPhaseCode::DefecateMorbexTerrain: {
      auto& terrain = std::get<12>(out);
      if (terrain.status == 7)
        return fail<A>(K::DefecateMorbexTerrainRequest, visit, prefix, std::move(terrain.error));
      if (terrain.status == 8)
        return fail<A>(K::DefecateMorbexTerrainModelExtentUnavailable, visit, prefix, {}, {}, terrain.model_slot_index);
      if (terrain.plan)
        return fail<A>(K::DefecateMorbexTerrainPlan, visit, prefix, std::move(terrain.error), {}, *terrain.plan);
      if (!prefix.due()) return go_on<A>();
      const ActorTaskEndRequest request{visit, {}, false, prefix};
      return transition<A>(adapter.defecate_morbex_terrain_transition(owner, request),
                           K::DefecateMorbexTerrainTransition, visit, request);
    }
    case ActorTaskDispatcherPhaseCode::DefecateMorbexWander: {
      auto& moved = std::get<13>(out);
      if (!moved) return fail<A>(K::DefecateMorbexWanderCommonMover, visit, prefix, std::move(moved.error()));
      if (*moved >= MOVER_UNRESOLVED) return fail<A>(K::DefecateMorbexWanderUnresolvedCommonMover, visit, prefix, {});
      if (*moved == MOVER_RUNNING && prefix.elapsed_ms < 2001) return go_on<A>();
      const ActorTaskEndRequest request{visit, {}, false, prefix};
      return transition<A>(adapter.defecate_morbex_wander_transition(owner, request),
                           K::DefecateMorbexWanderTransition, visit, request);
    }
    case ActorTaskDispatcherPhaseCode::CommonDying: {
      auto& dying = std::get<14>(out);
      if (!dying) return fail<A>(K::CommonDyingCallback, visit, prefix, std::move(dying.error()));
      if (!*dying && !prefix.due()) return go_on<A>();
      const ActorTaskEndRequest request{visit, {}, false, prefix};
      return transition<A>(adapter.common_dying_transition(owner, request), K::CommonDyingTransition, visit, request);
    }
  }
  return go_on<A>();
}

}  // namespace visitor_detail

// Runs the person's tasks from `start` for one callback; `timing` goes to
// every step. Finished (nothing to report), the root's deferred root
// transition, or the first failure.
template <ActorTaskDispatcherAdapter A>
ActorTaskDispatchResultOf<A> visit_slots_fresh_phased_with_from(ActorTasks& owner, ActorTaskSlot start, A& adapter,
                                                                std::uint32_t elapsed_micros,
                                                                const ActorTaskCallbackTiming& timing) {
  const std::uint32_t frame_ms = elapsed_micros / 1000u;
  for (const ActorTaskSlot slot : visit_order(start)) {
    const std::optional<ActorTaskId> id = owner.task_in_slot(slot);
    if (!id) continue;
    const ActorTaskVisit visit{slot, *id};
    // Stage 1.
    if (owner.wrappers().find(*id) == nullptr) qel_core::fatal_stop("a task slot must reference an owned wrapper");
    ActorTaskRuntime* state = owner.state_mut(*id);
    if (state == nullptr) qel_core::fatal_stop("a live task wrapper must own inner state");
    if (!dispatched_phase(state->family())) stop_unreachable_family(state->family());
    ActorTaskDispatcherPhase phase = prepare_actor_task_phase(*state, frame_ms);
    const ActorTaskRuntimeFamily family = state->family();
    // Stages 4 to 6: the window, closed on every path.
    if (!owner.open_callback_window(*id)) qel_core::fatal_stop("a task slot must reference an owned wrapper");
    std::optional<visitor_detail::Outcome<A>> out;
    std::exception_ptr unwound;
    try {
      out.emplace(visitor_detail::run_family_window(adapter, owner, visit, phase.prefix, timing));
    } catch (...) {
      unwound = std::current_exception();  // raised again once the window is closed
    }
    const bool alive = owner.close_callback_window(*id);
    if (unwound) std::rethrow_exception(unwound);
    if (!alive) continue;
    if (out->index() != static_cast<std::size_t>(phase.code))
      qel_core::fatal_stop("actor task dispatcher phase family mismatch");
    // Stage 7.
    const ActorTaskRuntime* surviving = owner.state_mut(*id);
    if (surviving == nullptr || surviving->family() != family) stop_surviving_task_changed_family(surviving, family);
    auto applied = visitor_detail::apply_phase(adapter, owner, visit, phase, std::move(*out));
    if (!applied.go_on) return std::move(applied.result);
  }
  return std::nullopt;
}

// ---- The candidate prefix ----
//
// The start of a root's Attract Attention candidate callback, shared by the
// Wander, Go To Job and Attract Attention roots: the root's candidate record
// must be pending and name the visited task; three draws in four skip the
// search; otherwise the task's candidate override, when it has one, becomes
// the search's filter.
// The Attract Attention candidate record a root holds while its Candidate
// and Cue tasks run: which tasks they are, the search they make and what the
// person's context held when they were issued.
struct OrdinaryType9AttractAttentionCandidateOwner {
  // 0 or 1: the candidate is pending; 2: accepted; 3: empty.
  std::uint8_t state = 3;
  std::uint32_t entity_id = 0;
  ActorTaskVisit visit{};  // the Candidate task
  ActorTaskVisit cue{};    // the Cue task
  guard_location_owner::acquisition::GuardLocationSearchContext search_context{};
  guard_location_owner::acquisition::GuardLocationSearchContext kept_search_context{};
  std::uint32_t context_target_at_issuance = 0;
  std::uint32_t context_auxiliary_at_issuance = 0;
  // The root's common-axis allocation record: the filter an override wrote.
  std::optional<std::uint32_t> actor_common_axis;

  bool pending() const { return state < 2; }
  friend bool operator==(const OrdinaryType9AttractAttentionCandidateOwner&,
                         const OrdinaryType9AttractAttentionCandidateOwner&) = default;
};

// The reason values each root gives a failed prefix.
struct CandidatePrefixReasons {
  std::uint32_t not_pending = 0;
  std::uint32_t other_visit = 0;
};
inline constexpr CandidatePrefixReasons WANDER_CANDIDATE_PREFIX_REASONS{2, 1};
inline constexpr CandidatePrefixReasons GO_TO_JOB_CANDIDATE_PREFIX_REASONS{3, 2};
inline constexpr CandidatePrefixReasons ATTRACT_ATTENTION_CANDIDATE_PREFIX_REASONS{3, 1};

// How the prefix went and the search it leaves for the root: `Skip` carries
// the draw's upper half; `Override` the written filter; `Default` the
// record's own search.
struct AttractAttentionCandidatePrefix {
  AttractAttentionCandidatePrefixKind kind = AttractAttentionCandidatePrefixKind::Default;
  std::uint32_t word = 0;
  guard_location_owner::acquisition::GuardLocationSearchContext search_context{};

  // The guard-location acquisition's view of it: a skipped search does not run.
  guard_location_owner::acquisition::GuardLocationAcquisitionCallbackPrefix acquisition() const;
};

// Runs the prefix for the visited Candidate task with its draw `word` and
// its override `override_word` (0 none, 0xFFFFFFFF a filter of 0). An
// override writes the record's filters and its common-axis allocation; one
// already allocated is a fatal stop. A failure is the root's reason value;
// the record is then unchanged. The outcome is also noted in `prefix`.
std::expected<AttractAttentionCandidatePrefix, std::uint32_t> run_attract_attention_candidate_prefix(
    OrdinaryType9AttractAttentionCandidateOwner* record, ActorTaskVisit visit, std::uint32_t word,
    std::uint32_t override_word, CandidatePrefixReasons reasons, ActorTaskCallbackPrefix& prefix);

}  // namespace qel_game::actor_task_dispatcher
