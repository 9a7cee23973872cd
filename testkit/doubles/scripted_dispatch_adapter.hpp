/*
 * The dispatcher's callbacks get either a scripted field or a neutral default, and its transition
 * hooks all go through answer(), which stores the request and returns the one shared result. Two
 * callbacks do more: ordinary wandering runs the dispatcher's own code with this adapter as its
 * root, and the fleeing hand-off may change the owner's slots. Fields are read at the time of each
 * call, so a test can change the script between visits or from inside a hook.
 */
#pragma once

// A root adapter for the people's task dispatcher whose answers a test sets:
// the mover's status, each transition's result, what a window does to the
// owner. It serves every family; the refusals a real root makes are its own
// tests' business, so here a refused outcome is a plain fatal stop naming the
// family number. Its transition requests are kept in order.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "qel_core/fatal.hpp"
#include "qel_game/families/common/actor_task_dispatcher/entry.hpp"

namespace testkit {

// Has no base class: the dispatcher takes the adapter as a template argument, so names and
// signatures must fit its concept, which the assertion below the class checks.
class ScriptedDispatchAdapter {
 public:
  using AdapterError = std::uint32_t;
  // The deferred root transition a scripted transition ends the visit with.
  struct DeferredRootTransition {
    // Lets a test give each deferred transition its own number and recognise it when it comes
    // back, as equality compares just this.
    std::uint32_t mark = 0;
    friend constexpr bool operator==(const DeferredRootTransition&, const DeferredRootTransition&) = default;
  };
  using Transition = qel_game::actor_task_dispatcher::ActorTaskTransitionResult<DeferredRootTransition, AdapterError>;
  using Visit = qel_game::actor_task_owner::ActorTaskVisit;
  using Owner = qel_game::actor_task_dispatcher::ActorTasks;
  using Prefix = qel_game::actor_task_dispatcher::ActorTaskCallbackPrefix;
  using Target = qel_game::wander_near_location::WanderNearPrivateState;
  using Request = qel_game::actor_task_dispatcher::ActorTaskTransitionRequest;

  // Handed out by reference, so draws move it on from one call to the next; reset it to repeat a
  // sequence.
  qel_formats::world_random::WorldRandom random{};
  qel_game::wander_near_location::RawPositionWords position{};
  std::uint32_t actor_id = 1;
  // The search gets a view of this vector, so it must not grow or shrink while a search is using
  // the view.
  std::vector<qel_game::search_attack::SearchAttackCandidate> records;

  // The status (or error) every mover frame gives, and what it does first.
  std::expected<std::uint8_t, AdapterError> mover_result{std::uint8_t{0}};
  // Receives the target by reference and may rewrite it, for example to act as if the actor had
  // moved on. When empty, it is skipped.
  std::function<void(Visit, Target&)> on_mover;
  // Counts run_common_mover only; the morbex wander callback gives the same result without raising
  // it.
  unsigned mover_runs = 0;
  // What every transition hook answers, and the requests it was handed.
  Transition transition_result = Transition::continue_visit();
  // One list for each kind of request, so the order between different families' transitions can be
  // checked too.
  std::vector<Request> requests;
  // Windows of the families that only ask the root.
  std::expected<std::uint32_t, AdapterError> aim_and_fire_tag{qel_game::actor_task_dispatcher::AIM_AND_FIRE_CONTINUE_TAG};
  // The private state set here never reaches the dispatcher, because the callback replaces it with
  // the visit's own.
  std::expected<qel_game::actor_task_dispatcher::RunAwayCallbackSuccess, AdapterError> run_away_result{};
  // Stays empty until a hand-off happens, which lets a test tell that none took place.
  std::optional<qel_game::search_attack::SearchAttackTarget> handed_off;
  // What a fleeing hand-off does to the owner (by default it retires the
  // Secondary and Tertiary tasks, as the real hand-off does).
  std::function<void(Owner&)> on_handoff;

  qel_formats::world_random::WorldRandom& world_random() { return random; }
  qel_game::wander_near_location::RawPositionWords current_raw_position() const { return position; }
  std::uint32_t controlled_actor_id() const { return actor_id; }
  // Must not return, so it stops with the family's enum value as a number: value 3 reads "scripted
  // root refuses family 3".
  [[noreturn]] void refuse_family(qel_game::actor_task_dispatcher::ActorTaskRuntimeFamily family) {
    qel_core::fatal_stop(fmt::format("scripted root refuses family {}", static_cast<unsigned>(family)));
  }

  std::expected<std::uint8_t, AdapterError> run_common_mover(qel_game::actor_task_owner::ActorTaskId task_id,
                                                             qel_game::actor_task_owner::ActorTaskSlot slot,
                                                             Target& target, std::uint8_t) {
    // Raised before the hook runs, so a hook sees 1 during the first frame and can act on a chosen
    // frame.
    ++mover_runs;
    if (on_mover) on_mover(Visit{slot, task_id}, target);
    // Read after the hook, so a hook that sets mover_result decides the answer of this same frame.
    return mover_result;
  }

  std::expected<qel_game::actor_task_dispatcher::WanderMoverCompletion, AdapterError> ordinary_wander_callback(
      Owner& owner, Visit visit, Prefix& prefix) {
    // Passing this adapter as the root lets the shared wander code come back to the hooks here, so
    // its real logic runs on scripted answers.
    return qel_game::actor_task_dispatcher::run_ordinary_wander_callback(*this, owner, visit, prefix);
  }
  Transition ordinary_wander_transition(Owner&, const qel_game::actor_task_dispatcher::OrdinaryType9WanderTransitionRequest& r) {
    return answer(r);
  }
  qel_game::actor_task_dispatcher::AttractAttentionCandidateCallbackOutcome<AdapterError> attract_attention_callback(
      Owner&, Visit, Prefix&, std::uint32_t) {
    return {};
  }
  Transition attract_attention_cue_transition(Owner&, const qel_game::actor_task_dispatcher::AttractAttentionCueTransitionRequest& r) {
    return answer(r);
  }
  std::expected<qel_game::actor_task_dispatcher::WanderNearTaggedResult, AdapterError> go_to_job_callback(
      Owner&, Visit, const Prefix&, Target&) {
    // Always keeps the job going, with 0 as the second member.
    return qel_game::actor_task_dispatcher::WanderNearTaggedResult{qel_game::actor_task_dispatcher::GO_TO_JOB_KEEP_SINGLETON, 0};
  }
  Transition go_to_job_transition(Owner&, const qel_game::actor_task_dispatcher::GoToJobTransitionRequest& r) {
    return answer(r);
  }
  std::expected<qel_game::actor_task_dispatcher::ChaseTargetCallbackResult, AdapterError> chase_target_callback(
      Owner&, Visit, const Prefix&, Target& target) {
    // Hands the target back unchanged and leaves the optional part empty.
    return qel_game::actor_task_dispatcher::ChaseTargetCallbackResult{target, std::nullopt};
  }
  Transition chase_target_transition(Owner&, const qel_game::actor_task_dispatcher::ActorTaskEndRequest& r) {
    return answer(r);
  }
  std::span<const qel_game::search_attack::SearchAttackCandidate> search_snapshot() const { return records; }
  // Shifts the code by 100, so an acquisition failure stands apart from small error numbers a test
  // picks itself: code 3 comes out as 103.
  AdapterError target_acquisition_failure(const qel_game::search_attack::SearchAttackAcquisitionError& e) const {
    return 100 + e.code();
  }
  qel_game::search_attack::TargetAcquisitionCallbackResult fleeing_handoff(
      Owner& owner, Visit, qel_game::search_attack::SearchAttackTarget target) {
    // Stored before the hook runs, so the hook can already read it.
    handed_off = target;
    // A hook replaces the default clearing altogether; if it still needs the two slots empty, it
    // has to clear them itself.
    if (on_handoff) {
      on_handoff(owner);
    } else {
      owner.clear_slot_with_retirement(qel_game::actor_task_owner::ActorTaskSlot::Secondary);
      owner.clear_slot_with_retirement(qel_game::actor_task_owner::ActorTaskSlot::Tertiary);
    }
    // The hand-off is accepted whichever branch ran, with the same target that came in.
    return qel_game::search_attack::TargetAcquisitionCallbackResult::accepted(
        target, qel_game::actor_task_dispatcher::FLEEING_HANDOFF_SINGLETON);
  }
  std::expected<std::optional<std::uint32_t>, AdapterError> follow_beacon_acquisition_callback(Owner&, Visit,
                                                                                             const Prefix&) {
    // This is a success that holds nothing, which differs from an error: no beacon was acquired.
    return std::optional<std::uint32_t>{};
  }
  std::expected<qel_game::actor_task_dispatcher::FollowBeaconsFollowingCallbackResult, AdapterError>
  follow_beacons_following_callback(Owner&, Visit, const Prefix&) {
    return qel_game::actor_task_dispatcher::FollowBeaconsFollowingCallbackResult{};
  }
  Transition follow_beacons_following_transition(Owner&, const qel_game::actor_task_dispatcher::ActorTaskEndRequest& r) {
    return answer(r);
  }
  Transition follow_beacons_following_style_result(
      Owner&, const qel_game::actor_task_dispatcher::FollowBeaconsFollowingStyleResultRequest& r) {
    return answer(r);
  }
  std::expected<std::uint32_t, AdapterError> aim_and_fire_callback(Owner&, Visit, const Prefix&,
                                                                   const qel_game::AimAndFirePrivateState&) {
    // Ignores the private state, so the tag stays the same however far the aiming has come.
    return aim_and_fire_tag;
  }
  Transition aim_and_fire_transition(Owner&, const qel_game::actor_task_dispatcher::ActorTaskEndRequest& r) {
    return answer(r);
  }
  qel_game::actor_task_dispatcher::GuardLocationAcquisitionCallbackOutcome<AdapterError>
  guard_location_acquisition_callback(Owner&, Visit) {
    return {};
  }
  std::expected<qel_game::actor_task_dispatcher::RunAwayCallbackSuccess, AdapterError> run_away_callback(
      Owner&, Visit, const Prefix&, const qel_game::RunAwayTaskState& state,
      const qel_game::actor_task_dispatcher::ActorTaskCallbackTiming&) {
    if (run_away_result) {
      // Works on a copy so that the scripted result stays as the test wrote it. The visit's own
      // private state is then put in, which carries the task's state through unchanged while the
      // other members come from the script.
      auto success = *run_away_result;
      success.private_state = state.private_state;
      return success;
    }
    // Reached only with an error, which is passed on as it is.
    return run_away_result;
  }
  Transition run_away_transition(Owner&, const qel_game::actor_task_dispatcher::RunAwayTransitionRequest& r) {
    return answer(r);
  }
  Transition shared_retarget_transition(Owner&, const qel_game::actor_task_dispatcher::SharedRetargetTransitionRequest& r) {
    return answer(r);
  }
  // Shares the common mover's status but skips its hook.
  std::expected<std::uint8_t, AdapterError> defecate_morbex_wander_callback(Owner&, Visit) { return mover_result; }
  Transition defecate_morbex_wander_transition(Owner&, const qel_game::actor_task_dispatcher::ActorTaskEndRequest& r) {
    return answer(r);
  }
  qel_game::actor_task_dispatcher::DefecateMorbexTerrainCallbackOutcome<AdapterError> defecate_morbex_terrain_callback(
      Owner&, Visit) {
    return {};
  }
  Transition defecate_morbex_terrain_transition(Owner&, const qel_game::actor_task_dispatcher::ActorTaskEndRequest& r) {
    return answer(r);
  }
  // Always false and never an error, whatever the owner holds.
  std::expected<bool, AdapterError> common_dying_callback(Owner&, Visit) { return false; }
  Transition common_dying_transition(Owner&, const qel_game::actor_task_dispatcher::ActorTaskEndRequest& r) {
    return answer(r);
  }

 private:
  // A template because each hook has its own request type; emplace_back turns each into the common
  // Request. The result is the same for all, so a test that needs different answers must change
  // transition_result between calls.
  template <class R>
  Transition answer(const R& request) {
    requests.emplace_back(request);
    return transition_result;
  }
};
// Stops the build here when a hook is missing or its signature no longer fits, instead of deep
// inside the dispatcher's templates.
static_assert(qel_game::actor_task_dispatcher::ActorTaskDispatcherAdapter<ScriptedDispatchAdapter>);

}  // namespace testkit
