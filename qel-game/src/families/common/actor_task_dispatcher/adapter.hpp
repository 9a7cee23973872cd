#pragma once

// What the people's task dispatcher and a root adapter say to each other.
//
// Once per frame a person's root (Wander, Run Away, Go To Job, Attract
// Attention) builds its adapter and hands the person's task owner to the
// dispatcher, which walks the owner's slots from a start slot. For every task
// it advances the task's clock (phase preparation), runs the family's step
// while the task is marked in its callback (the window), and applies the
// step's outcome (phase application): the task goes on, or its end goes to
// the root's adapter, which may install the next root, defer that change to
// its per-tick entry, or report a failure.
//
// The adapter is a static interface: `ActorTaskDispatcherAdapter` lists the
// hooks every root adapter offers. A hook a root never needs is a fatal stop
// naming the root and the family ("internal error: entered unreachable code:
// selected Wander preflight rejects Go To Job").

#include <concepts>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <variant>

#include "qel_formats/world_random.hpp"
#include "qel_game/actors/actor_task_dispatcher.hpp"
#include "qel_game/families/common/search_attack.hpp"
#include "qel_game/families/common/shared_retarget_mover.hpp"
#include "qel_game/families/common/task_callback.hpp"
#include "qel_game/families/common/wander_near_location.hpp"

namespace qel_game::actor_task_dispatcher {

using actor_task_owner::ActorTaskId;
using actor_task_owner::ActorTaskSlot;
using actor_task_owner::ActorTaskVisit;
using task_callback::ActorTaskLifetimeStatus;
using wander_near_location::RawPositionWords;
using wander_near_location::WanderNearPrivateState;
using wander_near_location::WanderNearRetarget;

// The scheduler callback's two words, handed to every step. `elapsed_micros`
// is the time the callback covers; `auxiliary_word` non-zero makes the Aim And
// Fire step return at once and keeps the Run Away step silent.
struct ActorTaskCallbackTiming {
  std::uint32_t elapsed_micros = 0;
  std::uint32_t auxiliary_word = 0;
  friend constexpr bool operator==(const ActorTaskCallbackTiming&, const ActorTaskCallbackTiming&) = default;
};

// The phase of a visited task, one per dispatched family. Terrain (12) comes
// before Wander (13) although its family number is the higher.
enum class ActorTaskDispatcherPhaseCode : std::uint8_t {
  Wander = 0,
  AttractAttentionCandidate = 1,
  AttractAttentionCue = 2,
  GoToJob = 3,
  ChaseTarget = 4,
  TargetAcquisition = 5,
  FollowBeaconAcquisition = 6,
  FollowBeaconsFollowing = 7,
  AimAndFire = 8,
  GuardLocationAcquisition = 9,
  RunAway = 10,
  SharedRetarget = 11,
  DefecateMorbexTerrain = 12,
  DefecateMorbexWander = 13,
  CommonDying = 14,
};
inline constexpr std::size_t ACTOR_TASK_DISPATCHER_PHASE_COUNT = 15;

// The Wander task's own lifetime words.
enum class WanderNearLifetimeStatus : std::uint8_t { Active = 0, OwnerTransitionDue = 1 };

// How the root's candidate callback began (the candidate prefix).
enum class AttractAttentionCandidatePrefixKind : std::uint8_t { Default = 0, Override = 1, Skip = 2 };

// The callback prefix of a visit: what phase preparation took from the task,
// and what the window added (the retarget verdicts, the candidate prefix).
// Each family reads its own words; the others stay at their defaults.
struct ActorTaskCallbackPrefix {
  // Families 12, 13, 16, 17, 19, 22, 24; Wander reads it as its own status.
  ActorTaskLifetimeStatus lifetime_status = ActorTaskLifetimeStatus::WithinLifetime;
  std::uint32_t elapsed_ms = 0;   // the counter after this frame's advance
  std::uint32_t lifetime_ms = 0;  // Cue, Shared Retarget, Defecate Morbex Terrain
  std::uint32_t radius = 0;       // Target Acquisition
  std::uint32_t filter = 0;       // Target Acquisition, after the override rule
  std::uint32_t route_range = 0;  // Follow Beacon Acquisition
  std::uint32_t candidate_override = 0;  // Attract Attention Candidate
  WanderNearRetarget wander_retarget{};  // Wander, after the window
  shared_retarget_mover::SharedRetargetDecision shared_retarget{};  // Shared Retarget, after the window
  AttractAttentionCandidatePrefixKind candidate_prefix = AttractAttentionCandidatePrefixKind::Default;
  std::uint32_t candidate_prefix_word = 0;  // Skip: the draw >> 16; Override: the filter written

  WanderNearLifetimeStatus wander_lifetime_status() const {
    return lifetime_status == ActorTaskLifetimeStatus::OwnerTransitionDue
               ? WanderNearLifetimeStatus::OwnerTransitionDue
               : WanderNearLifetimeStatus::Active;
  }
  bool due() const { return lifetime_status == ActorTaskLifetimeStatus::OwnerTransitionDue; }
  friend constexpr bool operator==(const ActorTaskCallbackPrefix&, const ActorTaskCallbackPrefix&) = default;
};

// The phase record stage 1 takes for the visited task.
struct ActorTaskDispatcherPhase {
  ActorTaskDispatcherPhaseCode code = ActorTaskDispatcherPhaseCode::Wander;
  ActorTaskCallbackPrefix prefix{};
  friend constexpr bool operator==(const ActorTaskDispatcherPhase&, const ActorTaskDispatcherPhase&) = default;
};

// Singleton addresses: the fixed identities of the routines whose tagged
// results the steps compare.
inline constexpr std::uint32_t WANDER_MOVER_SINGLETON = 0x4BE140;
inline constexpr std::uint32_t SHARED_RETARGET_MOVER_SINGLETON = 0x4BE138;
inline constexpr std::uint32_t MOVER_COMPLETION_TAG = 0x9C01;
inline constexpr std::uint32_t GO_TO_JOB_KEEP_SINGLETON = 0x4BE0B6;
inline constexpr std::uint32_t GO_TO_JOB_KEEP_WHILE_ALIVE_SINGLETON = 0x4BE0B7;
inline constexpr std::uint32_t CHASE_TARGET_KEEP_SINGLETON = 0x4BE0CE;
inline constexpr std::uint32_t FOLLOWING_KEEP_SINGLETON = 0x4BE114;
inline constexpr std::uint32_t FOLLOWING_STYLE_SINGLETON = 0x4BE116;
inline constexpr std::uint32_t FLEEING_HANDOFF_SINGLETON = 0x4BE1B0;
inline constexpr std::uint32_t AIM_AND_FIRE_CONTINUE_TAG = 0x4BE154;
inline constexpr std::uint32_t AIM_AND_FIRE_SKIPPED_TAG = 0x4BE155;
inline constexpr std::uint32_t AIM_AND_FIRE_REFUSED_TAG = 0x4BE156;
inline constexpr std::uint32_t AIM_AND_FIRE_DUE_TAG = 0x4BE157;
inline constexpr std::uint32_t RUN_AWAY_KEEP = 0x4BE09E;
inline constexpr std::uint32_t RUN_AWAY_KEEP_WHILE_ALIVE = 0x4BE09F;

struct WanderNearTaggedResult {
  std::uint32_t singleton_address = 0;
  std::uint32_t tag = 0;
  friend constexpr bool operator==(const WanderNearTaggedResult&, const WanderNearTaggedResult&) = default;
};

// A common-mover frame's status: 0 moving on, 1 completed, 2 unresolved.
inline constexpr std::uint8_t MOVER_RUNNING = 0;
inline constexpr std::uint8_t MOVER_COMPLETED = 1;
inline constexpr std::uint8_t MOVER_UNRESOLVED = 2;

// ---- What the windows give back (one record per family that asks its root) ----

// The Wander callback's mover run.
struct WanderMoverCompletion {
  std::uint8_t status = MOVER_RUNNING;
  WanderNearTaggedResult tagged{WANDER_MOVER_SINGLETON, MOVER_COMPLETION_TAG};
  friend constexpr bool operator==(const WanderMoverCompletion&, const WanderMoverCompletion&) = default;
};

// The root's candidate callback: the prefix (or its failure with the root's
// reason value), then an adapter error or a candidate value (0 zero,
// 1 accepted, anything else the root's refusal).
template <class E>
struct AttractAttentionCandidateCallbackOutcome {
  std::optional<std::uint32_t> prefix_failure;  // the reason value
  std::optional<E> error;
  std::uint32_t value = 0;
  std::uint32_t candidate = 0;  // value 1: the accepted candidate
  std::uint32_t singleton = 0;  // value 1: its tag
  friend constexpr bool operator==(const AttractAttentionCandidateCallbackOutcome&,
                                   const AttractAttentionCandidateCallbackOutcome&) = default;
};

struct GoToJobCallbackResult {
  WanderNearPrivateState private_state{};  // the callback's copy, committed whatever the result
  WanderNearTaggedResult tagged{};
  friend constexpr bool operator==(const GoToJobCallbackResult&, const GoToJobCallbackResult&) = default;
};

struct ChaseTargetCallbackResult {
  WanderNearPrivateState private_state{};
  std::optional<std::uint32_t> singleton;  // none: an untagged result
  friend constexpr bool operator==(const ChaseTargetCallbackResult&, const ChaseTargetCallbackResult&) = default;
};

struct FollowBeaconsFollowingCallbackResult {
  enum class Kind : std::uint8_t { Untagged, Tagged, Style };
  Kind kind = Kind::Untagged;
  std::uint32_t singleton = 0;  // Tagged
  std::uint32_t style = 0;      // Style
  friend constexpr bool operator==(const FollowBeaconsFollowingCallbackResult&,
                                   const FollowBeaconsFollowingCallbackResult&) = default;
};

template <class E>
struct GuardLocationAcquisitionCallbackOutcome {
  bool prefix_failed = false;  // with `error`: the prefix failed, else the callback
  std::optional<E> error;
  std::uint32_t result = 0;  // below 2: go on
  friend constexpr bool operator==(const GuardLocationAcquisitionCallbackOutcome&,
                                   const GuardLocationAcquisitionCallbackOutcome&) = default;
};

struct RunAwayCallbackSuccess {
  std::uint32_t identity = RUN_AWAY_KEEP_WHILE_ALIVE;  // what happens next
  WanderNearPrivateState private_state{};
  friend constexpr bool operator==(const RunAwayCallbackSuccess&, const RunAwayCallbackSuccess&) = default;
};

template <class E>
struct DefecateMorbexTerrainCallbackOutcome {
  // 7: the request failed (with `error`); 8: the model extent is unavailable.
  std::uint32_t status = 0;
  std::optional<E> error;
  std::uint32_t model_slot_index = 0;
  std::optional<std::uint32_t> plan;  // a terrain plan whose `error` the visit reports
  friend constexpr bool operator==(const DefecateMorbexTerrainCallbackOutcome&,
                                   const DefecateMorbexTerrainCallbackOutcome&) = default;
};

// ---- Transition requests, handed to the root's transition hooks ----

struct OrdinaryType9WanderTransitionReason {
  enum class Kind : std::uint8_t { LifetimeExpired = 0, CommonMoverCompleted = 1 };
  Kind kind = Kind::LifetimeExpired;
  WanderNearTaggedResult completion{};  // CommonMoverCompleted
  friend constexpr bool operator==(const OrdinaryType9WanderTransitionReason&,
                                   const OrdinaryType9WanderTransitionReason&) = default;
};

struct OrdinaryType9WanderTransitionRequest {
  ActorTaskSlot slot = ActorTaskSlot::Primary;
  ActorTaskId task_id = 0;
  OrdinaryType9WanderTransitionReason reason{};
  ActorTaskCallbackPrefix committed_prefix{};
  friend constexpr bool operator==(const OrdinaryType9WanderTransitionRequest&,
                                   const OrdinaryType9WanderTransitionRequest&) = default;
};

struct AttractAttentionCueTransitionRequest {
  ActorTaskVisit visit{};
  std::uint32_t elapsed_ms = 0;
  std::uint32_t lifetime_ms = 0;
  friend constexpr bool operator==(const AttractAttentionCueTransitionRequest&,
                                   const AttractAttentionCueTransitionRequest&) = default;
};

struct GoToJobTransitionRequest {
  ActorTaskVisit visit{};
  WanderNearTaggedResult tagged{};
  ActorTaskCallbackPrefix committed_prefix{};  // with the lifetime verdict
  WanderNearPrivateState committed_route{};
  friend constexpr bool operator==(const GoToJobTransitionRequest&, const GoToJobTransitionRequest&) = default;
};

// A tagged end (the callback's singleton address) or, with none, the lifetime.
struct TaggedTransitionReason {
  std::optional<std::uint32_t> singleton;
  bool lifetime_expired() const { return !singleton.has_value(); }
  friend constexpr bool operator==(const TaggedTransitionReason&, const TaggedTransitionReason&) = default;
};

// Chase Target, Follow Beacons Following, Common Dying, the two Defecate
// Morbex families and Aim And Fire (whose `invalid_target` is its third reason).
struct ActorTaskEndRequest {
  ActorTaskVisit visit{};
  TaggedTransitionReason reason{};
  bool invalid_target = false;
  ActorTaskCallbackPrefix committed_prefix{};
  friend constexpr bool operator==(const ActorTaskEndRequest&, const ActorTaskEndRequest&) = default;
};

struct FollowBeaconsFollowingStyleResultRequest {
  ActorTaskVisit visit{};
  ActorTaskCallbackPrefix committed_prefix{};
  FollowBeaconsFollowingCallbackResult result{};
  friend constexpr bool operator==(const FollowBeaconsFollowingStyleResultRequest&,
                                   const FollowBeaconsFollowingStyleResultRequest&) = default;
};

struct RunAwayTransitionRequest {
  ActorTaskSlot slot = ActorTaskSlot::Primary;
  ActorTaskId task_id = 0;
  std::uint32_t identity = RUN_AWAY_KEEP_WHILE_ALIVE;  // the callback's identity
  bool lifetime_due = false;
  ActorTaskCallbackPrefix committed_prefix{};
  std::optional<RunAwayAuthoredAudio> audio;  // the task's, as committed
  WanderNearPrivateState private_state{};
  friend constexpr bool operator==(const RunAwayTransitionRequest&, const RunAwayTransitionRequest&) = default;
};

struct SharedRetargetTransitionReason {
  enum class Kind : std::uint8_t { LifetimeExpired = 0, CommonMoverCompleted = 1 };
  Kind kind = Kind::LifetimeExpired;
  WanderNearTaggedResult completion{};  // CommonMoverCompleted: {0x4BE138, 0x9C01}
  friend constexpr bool operator==(const SharedRetargetTransitionReason&,
                                   const SharedRetargetTransitionReason&) = default;
};

struct SharedRetargetTransitionRequest {
  ActorTaskSlot slot = ActorTaskSlot::Primary;
  ActorTaskId task_id = 0;
  SharedRetargetTransitionReason reason{};
  ActorTaskCallbackPrefix committed_prefix{};
  WanderNearPrivateState private_state{};  // the task's, as committed
  friend constexpr bool operator==(const SharedRetargetTransitionRequest&,
                                   const SharedRetargetTransitionRequest&) = default;
};

// The request an adapter's transition hook failed on, carried by the failure.
using ActorTaskTransitionRequest =
    std::variant<std::monostate, OrdinaryType9WanderTransitionRequest, AttractAttentionCueTransitionRequest,
                 GoToJobTransitionRequest, ActorTaskEndRequest, FollowBeaconsFollowingStyleResultRequest,
                 RunAwayTransitionRequest, SharedRetargetTransitionRequest>;

// What a transition hook (and a root transition) gives back: go on with the
// next slot, end the visit with the root's deferred root transition, or end
// it with the adapter's error.
template <class D, class E>
struct ActorTaskTransitionResult {
  enum class Kind : std::uint8_t { Continue, RootTransition, Failed };
  Kind kind = Kind::Continue;
  std::optional<D> deferred;
  std::optional<E> error;
  // A Cue end refused because the root's hand-off record does not own the cue
  // fails as `AttractAttentionCueOwner`, not as the cue's transition.
  bool cue_not_owned = false;

  static ActorTaskTransitionResult continue_visit() { return {}; }
  static ActorTaskTransitionResult root_transition(D d) { return {Kind::RootTransition, std::move(d), std::nullopt}; }
  static ActorTaskTransitionResult failed(E e) { return {Kind::Failed, std::nullopt, std::move(e)}; }
  static ActorTaskTransitionResult cue_owner_failed(E e) { return {Kind::Failed, std::nullopt, std::move(e), true}; }
};

// ---- The failure of a dispatch ----

enum class ActorTaskDispatcherErrorKind : std::uint8_t {
  DedicatedExactVisitRequired = 0,
  AttractAttentionCandidatePrefix = 1,
  AttractAttentionCandidateCallback = 2,
  AttractAttentionCandidateSurvivingAccepted = 3,
  AttractAttentionCueOwner = 4,
  AttractAttentionCueTransition = 5,
  OrdinaryWanderCommonMover = 6,
  OrdinaryWanderUnresolvedCommonMover = 7,
  OrdinaryWanderTransition = 8,
  GoToJobCallback = 9,
  GoToJobTransition = 10,
  ChaseTargetCallback = 11,
  ChaseTargetTransition = 12,
  TargetAcquisitionCallback = 13,
  FollowBeaconAcquisitionCallback = 14,
  FollowBeaconsFollowingCallback = 15,
  FollowBeaconsFollowingTransition = 16,
  FollowBeaconsFollowingStyleResult = 17,
  AimAndFireCallback = 18,
  AimAndFireTransition = 19,
  GuardLocationAcquisitionPrefix = 20,
  GuardLocationAcquisitionCallback = 21,
  RunAwayCallback = 22,
  RunAwayTransition = 23,
  SharedRetargetCommonMover = 24,
  SharedRetargetUnresolvedCommonMover = 25,
  SharedRetargetTransition = 26,
  DefecateMorbexTerrainRequest = 27,
  DefecateMorbexTerrainModelExtentUnavailable = 28,
  DefecateMorbexTerrainPlan = 29,
  DefecateMorbexTerrainTransition = 30,
  DefecateMorbexWanderCommonMover = 31,
  DefecateMorbexWanderUnresolvedCommonMover = 32,
  DefecateMorbexWanderTransition = 33,
  CommonDyingCallback = 34,
  CommonDyingTransition = 35,
};

// A plain value: the kind, then the fields its variant carries (`visit` holds
// the slot of the slot-only variants too; unused fields stay at rest).
template <class E>
struct ActorTaskDispatcherError {
  ActorTaskDispatcherErrorKind kind = ActorTaskDispatcherErrorKind::DedicatedExactVisitRequired;
  ActorTaskVisit visit{};
  ActorTaskRuntimeFamily family = ActorTaskRuntimeFamily::None;  // DedicatedExactVisitRequired
  std::optional<ActorTaskCallbackPrefix> committed_prefix;
  std::optional<E> error;
  ActorTaskTransitionRequest request{};
  std::uint32_t value = 0;      // the prefix failure's reason, the candidate, the model slot, the plan
  std::uint32_t singleton = 0;  // AttractAttentionCandidateSurvivingAccepted
  friend constexpr bool operator==(const ActorTaskDispatcherError&, const ActorTaskDispatcherError&) = default;
};

// Nothing to report, the root's deferred root transition, or a failure.
template <class D, class E>
using ActorTaskDispatchResult = std::expected<std::optional<D>, ActorTaskDispatcherError<E>>;

// ---- The adapter interface ----

// The hooks every root adapter offers (owner: the person's task owner, lent
// for the visit; visit: the visited task; prefix: its committed prefix).
// Windows run while the visited task is in its callback; transitions in the
// phase application after it.
template <class A>
concept ActorTaskDispatcherAdapter =
    requires(A& a, ActorTasks& owner, ActorTaskVisit visit, const ActorTaskCallbackPrefix& prefix,
             ActorTaskCallbackPrefix& window_prefix, const ActorTaskCallbackTiming& timing,
             WanderNearPrivateState& mover_target, std::uint32_t word) {
      typename A::AdapterError;
      typename A::DeferredRootTransition;
      // Services lent to the steps: the world generator (one step per draw),
      // the person's raw position and its entity id.
      { a.world_random() } -> std::same_as<qel_formats::world_random::WorldRandom&>;
      { a.current_raw_position() } -> std::convertible_to<RawPositionWords>;
      { a.controlled_actor_id() } -> std::convertible_to<std::uint32_t>;
      // The root's fatal stop for an outcome of a family it never runs (a
      // candidate value above 1, a found beacon, Aim And Fire's refusal tag, a
      // guard result above 1): "... preflight rejects <family>".
      a.refuse_family(ActorTaskRuntimeFamily::AimAndFire);
      // One common-mover frame for the visited task towards `mover_target`
      // (which it may update); `mode` 1 except while a flight reflects its target.
      {
        a.run_common_mover(visit.task_id, visit.slot, mover_target, std::uint8_t{1})
      } -> std::same_as<std::expected<std::uint8_t, typename A::AdapterError>>;

      // Family 1: the root's Wander callback (the Wander root runs
      // `run_ordinary_wander_callback`), which records its retarget in the prefix.
      {
        a.ordinary_wander_callback(owner, visit, window_prefix)
      } -> std::same_as<std::expected<WanderMoverCompletion, typename A::AdapterError>>;
      {
        a.ordinary_wander_transition(owner, OrdinaryType9WanderTransitionRequest{})
      } -> std::same_as<ActorTaskTransitionResult<typename A::DeferredRootTransition, typename A::AdapterError>>;
      // Family 2, after one draw (`word`); the candidate override is in the
      // prefix, where the callback records how its candidate prefix went.
      {
        a.attract_attention_callback(owner, visit, window_prefix, word)
      } -> std::same_as<AttractAttentionCandidateCallbackOutcome<typename A::AdapterError>>;
      // Family 3, when the cue's lifetime has run out.
      {
        a.attract_attention_cue_transition(owner, AttractAttentionCueTransitionRequest{})
      } -> std::same_as<ActorTaskTransitionResult<typename A::DeferredRootTransition, typename A::AdapterError>>;
      // Family 12.
      {
        a.go_to_job_callback(owner, visit, prefix, mover_target)
      } -> std::same_as<std::expected<WanderNearTaggedResult, typename A::AdapterError>>;
      {
        a.go_to_job_transition(owner, GoToJobTransitionRequest{})
      } -> std::same_as<ActorTaskTransitionResult<typename A::DeferredRootTransition, typename A::AdapterError>>;
      // Family 13.
      {
        a.chase_target_callback(owner, visit, prefix, mover_target)
      } -> std::same_as<std::expected<ChaseTargetCallbackResult, typename A::AdapterError>>;
      {
        a.chase_target_transition(owner, ActorTaskEndRequest{})
      } -> std::same_as<ActorTaskTransitionResult<typename A::DeferredRootTransition, typename A::AdapterError>>;
      // Family 14: the search records of the adapter's actor list (the
      // person's own among them), and the hand-off for a found threat.
      { a.search_snapshot() } -> std::same_as<std::span<const search_attack::SearchAttackCandidate>>;
      {
        a.target_acquisition_failure(search_attack::SearchAttackAcquisitionError{})
      } -> std::same_as<typename A::AdapterError>;
      {
        a.fleeing_handoff(owner, visit, search_attack::SearchAttackTarget{})
      } -> std::same_as<search_attack::TargetAcquisitionCallbackResult>;
      // Families 15 and 16.
      {
        a.follow_beacon_acquisition_callback(owner, visit, prefix)
      } -> std::same_as<std::expected<std::optional<std::uint32_t>, typename A::AdapterError>>;
      {
        a.follow_beacons_following_callback(owner, visit, prefix)
      } -> std::same_as<std::expected<FollowBeaconsFollowingCallbackResult, typename A::AdapterError>>;
      {
        a.follow_beacons_following_transition(owner, ActorTaskEndRequest{})
      } -> std::same_as<ActorTaskTransitionResult<typename A::DeferredRootTransition, typename A::AdapterError>>;
      {
        a.follow_beacons_following_style_result(owner, FollowBeaconsFollowingStyleResultRequest{})
      } -> std::same_as<ActorTaskTransitionResult<typename A::DeferredRootTransition, typename A::AdapterError>>;
      // Family 17 (only when `auxiliary_word` is 0).
      {
        a.aim_and_fire_callback(owner, visit, prefix, AimAndFirePrivateState{})
      } -> std::same_as<std::expected<std::uint32_t, typename A::AdapterError>>;
      {
        a.aim_and_fire_transition(owner, ActorTaskEndRequest{})
      } -> std::same_as<ActorTaskTransitionResult<typename A::DeferredRootTransition, typename A::AdapterError>>;
      // Family 18, after one draw.
      {
        a.guard_location_acquisition_callback(owner, visit)
      } -> std::same_as<GuardLocationAcquisitionCallbackOutcome<typename A::AdapterError>>;
      // Family 19.
      {
        a.run_away_callback(owner, visit, prefix, RunAwayTaskState{}, timing)
      } -> std::same_as<std::expected<RunAwayCallbackSuccess, typename A::AdapterError>>;
      {
        a.run_away_transition(owner, RunAwayTransitionRequest{})
      } -> std::same_as<ActorTaskTransitionResult<typename A::DeferredRootTransition, typename A::AdapterError>>;
      // Family 20.
      {
        a.shared_retarget_transition(owner, SharedRetargetTransitionRequest{})
      } -> std::same_as<ActorTaskTransitionResult<typename A::DeferredRootTransition, typename A::AdapterError>>;
      // Families 21, 22 and 24.
      {
        a.defecate_morbex_wander_callback(owner, visit)
      } -> std::same_as<std::expected<std::uint8_t, typename A::AdapterError>>;
      {
        a.defecate_morbex_wander_transition(owner, ActorTaskEndRequest{})
      } -> std::same_as<ActorTaskTransitionResult<typename A::DeferredRootTransition, typename A::AdapterError>>;
      {
        a.defecate_morbex_terrain_callback(owner, visit)
      } -> std::same_as<DefecateMorbexTerrainCallbackOutcome<typename A::AdapterError>>;
      {
        a.defecate_morbex_terrain_transition(owner, ActorTaskEndRequest{})
      } -> std::same_as<ActorTaskTransitionResult<typename A::DeferredRootTransition, typename A::AdapterError>>;
      {
        a.common_dying_callback(owner, visit)
      } -> std::same_as<std::expected<bool, typename A::AdapterError>>;
      {
        a.common_dying_transition(owner, ActorTaskEndRequest{})
      } -> std::same_as<ActorTaskTransitionResult<typename A::DeferredRootTransition, typename A::AdapterError>>;
    };

template <class A>
using ActorTaskDispatchResultOf = ActorTaskDispatchResult<typename A::DeferredRootTransition, typename A::AdapterError>;
template <class A>
using ActorTaskTransitionResultOf =
    ActorTaskTransitionResult<typename A::DeferredRootTransition, typename A::AdapterError>;

}  // namespace qel_game::actor_task_dispatcher
