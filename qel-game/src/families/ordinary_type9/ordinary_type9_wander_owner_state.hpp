#pragma once

// The small records of a wandering person's production owner: what its
// previous tick left pending, the basis input of its last frame, and the
// outcome of a tick with its drop and block reasons.

#include <array>
#include <cstdint>
#include <optional>
#include <variant>

namespace qel_game::ordinary_type9_wander_production {

// The person's body-basis slot as read before the task step, with the angle
// words and timing of the frame.
struct PostTaskBasisInput {
  std::uint32_t basis_unresolved = 0;
  std::array<std::int32_t, 9> basis{};
  std::uint32_t callback_elapsed_micros = 0;
  std::uint32_t frame_word = 0;
  std::uint32_t angle_words = 0;   // heading word low, first stored word high
  std::uint16_t second_stored = 0;  // the second stored word
  friend constexpr bool operator==(const PostTaskBasisInput&, const PostTaskBasisInput&) = default;
};

struct OrdinaryType9WanderProductionState {
  enum class Kind : std::uint8_t { Ready, PostBasisTailPending, RootTransitionPending, CallbackFailurePending };
  Kind kind = Kind::Ready;
  PostTaskBasisInput input{};  // none for CallbackFailurePending

  bool pristine_ready() const { return kind == Kind::Ready && input == PostTaskBasisInput{}; }
  friend constexpr bool operator==(const OrdinaryType9WanderProductionState&,
                                   const OrdinaryType9WanderProductionState&) = default;
};

enum class OrdinaryType9WanderProductionDrop : std::uint8_t {
  EntityUnavailable,
  ActorLeaseChanged,
  InitialOwnerMismatch,
  RootPublicationMismatch,
  PostTaskFrameMismatch,
  PostBasisPublicationMismatch,
  OuterTailStateMismatch,
};

enum class OrdinaryType9WanderProductionBlock : std::uint8_t {
  PostBasisTailPending,
  RootTransitionPending,
  CallbackFailurePending,
  RootTransitionRequestChanged,
  RootTaskVisitsUnavailable,
  RootPredecessorActorCommonAxisUnavailable,
  RootPredecessorActorCommonAxisChanged,
  RootPredecessorSubAUnavailable,
  RootPredecessorSubAChanged,
  RootPredecessorActorAnimationUnavailable,
  RootPredecessorActorAnimationChanged,
  RootDispatcherContinuationUnavailable,
  RootDispatcherContinuationMismatch,
  RootDispatcherContinuationProducedTransition,
  ActiveModelUnavailable,
  RootReselection,
  UnsupportedRootSelection,
  RootWanderPreflight,
  RootGoToJobPreflight,
  RootRunAwayPreflight,
  RootAttractAttentionPreflight,
  AuthoredRunAwayAudioUnresolved,
  AuthoredRunAwayAudioMismatch,
  CurrentTerrainUnavailable,
  RuntimeMetadataUnavailable,
  RuntimeTopologyUnavailable,
  SelectedComponentRuntimeUnavailable,
  ImmutableAnchorUnavailable,
  SubARuntimeUnavailable,
  SubATargetSpeedUnresolved,
  ActorAnimationUnavailable,
  PhysicalBodyBasisUnavailable,
  BehaviorContextUnavailable,
  RemoteSchedulerOwnerUnsupported,
  SchedulerCallbackDisabled,
  NormalSchedulerOwnerStateUnresolved,
  CallbackMassUnavailable,
  SchedulerModeUnresolved,
  SchedulerStateUnresolved,
  OuterOwnerStateUnavailable,
  OuterOwner,
  OuterLifecyclePending,
  Dispatcher,
  TargetRouteTransitionPending,
  TargetRouteWrapperRetired,
  TargetRoute,
};
inline constexpr std::size_t WANDER_PRODUCTION_BLOCK_COUNT = 46;

// One outcome of a tick; the fields past `entity_id` are those its kind carries.
struct OrdinaryType9WanderProductionOutcome {
  enum class Kind : std::uint8_t {
    SchedulerWaiting,
    PostBasisTailPending,
    RootWanderPublished,
    RootInitializerFallbackPublished,
    RootGoToJobPublished,
    RootGoToJobInitializerFallbackPublished,
    RootRunAwayPublished,
    RootRunAwayInitializerFallbackPublished,
    RootAttractAttentionPublished,
    RootAttractAttentionInitializerFallbackPublished,
    RootAttractAttentionTargetRoutePublished,
    RootAttractAttentionTargetInitializerFallbackPublished,
    SurfaceLifecycleClass14Published,
    Blocked,
    Dropped,
  };
  Kind kind = Kind::SchedulerWaiting;
  std::uint32_t entity_id = 0;
  std::uint32_t callback_elapsed_micros = 0;          // PostBasisTailPending
  std::int32_t constructor_speed_raw = 0;             // RootWanderPublished
  std::uint16_t constructor_sample = 0;               // RootWanderPublished
  std::uint32_t target_id = 0;                        // the Go To Job and target-route kinds
  std::uint8_t failure_entry = 0;                     // the fallback kinds
  OrdinaryType9WanderProductionBlock block{};         // Blocked
  std::uint32_t block_detail = 0;                     // Blocked: the carried error's code
  OrdinaryType9WanderProductionDrop drop{};           // Dropped

  static OrdinaryType9WanderProductionOutcome blocked(std::uint32_t id, OrdinaryType9WanderProductionBlock b,
                                                      std::uint32_t detail = 0) {
    OrdinaryType9WanderProductionOutcome o;
    o.kind = Kind::Blocked;
    o.entity_id = id;
    o.block = b;
    o.block_detail = detail;
    return o;
  }
  static OrdinaryType9WanderProductionOutcome dropped(std::uint32_t id, OrdinaryType9WanderProductionDrop d) {
    OrdinaryType9WanderProductionOutcome o;
    o.kind = Kind::Dropped;
    o.entity_id = id;
    o.drop = d;
    return o;
  }
  static OrdinaryType9WanderProductionOutcome of(Kind kind, std::uint32_t id) {
    OrdinaryType9WanderProductionOutcome o;
    o.kind = kind;
    o.entity_id = id;
    return o;
  }
  friend constexpr bool operator==(const OrdinaryType9WanderProductionOutcome&,
                                   const OrdinaryType9WanderProductionOutcome&) = default;
};

// The visit of the root's current task an owner holds for a particle hit
// (kinds 0 to 5).
struct OrdinaryType9CurrentVisit {
  std::uint8_t kind = 0;
  std::uint64_t task_id = 0;
  std::uint8_t slot = 0;
  friend constexpr bool operator==(const OrdinaryType9CurrentVisit&, const OrdinaryType9CurrentVisit&) = default;
};

}  // namespace qel_game::ordinary_type9_wander_production
