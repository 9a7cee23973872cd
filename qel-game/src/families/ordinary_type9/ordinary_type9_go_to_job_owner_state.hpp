#pragma once

// The small records of a Go To Job person's production owner: where its
// frame stands, the outcome of a tick with its block and drop reasons, and
// the publication of the Go To Job root it applied. The body-basis input is
// the one every person's production keeps.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>

#include "qel_game/families/ordinary_type9/ordinary_type9_wander_owner_state.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_wander_publication.hpp"

namespace qel_game::ordinary_type9_go_to_job_production {

using ordinary_type9_wander_production::OrdinaryType9CurrentVisit;
using ordinary_type9_wander_production::PostTaskBasisInput;

struct OrdinaryType9GoToJobProductionState {
  enum class Kind : std::uint8_t { Ready, PostBasisTailPending, RootTransitionPending, CallbackFailurePending };
  Kind kind = Kind::Ready;
  PostTaskBasisInput input{};  // none for Ready and CallbackFailurePending
  friend constexpr bool operator==(const OrdinaryType9GoToJobProductionState&,
                                   const OrdinaryType9GoToJobProductionState&) = default;
};

enum class OrdinaryType9GoToJobProductionDrop : std::uint8_t {
  EntityUnavailable,
  ActorLeaseChanged,
  InitialOwnerMismatch,
  RootPublicationMismatch,
  PostTaskFrameMismatch,
  PostBasisPublicationMismatch,
  OuterTailStateMismatch,
};

enum class OrdinaryType9GoToJobProductionBlock : std::uint8_t {
  PostBasisTailPending,
  RootTransitionPending,
  CallbackFailurePending,
  RootTransitionRequestChanged,
  RootTaskVisitsUnavailable,
  RootDispatcherContinuationUnavailable,
  RootDispatcherContinuationMismatch,
  RootDispatcherContinuationProducedTransition,
  RootPredecessorActorCommonAxisUnavailable,
  RootPredecessorActorCommonAxisChanged,
  RootPredecessorSubAUnavailable,
  RootPredecessorSubAChanged,
  ActiveModelUnavailable,
  RootReselection,
  UnsupportedRootSelection,
  RootWanderPreflight,
  RootGoToJobPreflight,
  RootRunAwayPreflight,
  RootAttractAttentionPreflight,
  RootPredecessorActorAnimationUnavailable,
  RootPredecessorActorAnimationChanged,
  AuthoredRunAwayAudioUnresolved,
  AuthoredRunAwayAudioMismatch,
  CurrentTerrainUnavailable,
  RuntimeMetadataUnavailable,
  RuntimeTopologyUnavailable,
  ActorCommonAxisDescriptorUnavailable,
  ActorCommonAxisDescriptorMismatch,
  SelectedComponentRuntimeUnavailable,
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
inline constexpr std::size_t GO_TO_JOB_PRODUCTION_BLOCK_COUNT = 47;

// One outcome of a tick; the fields past `entity_id` are those its kind carries.
struct OrdinaryType9GoToJobProductionOutcome {
  using Kind = ordinary_type9_wander_production::OrdinaryType9WanderProductionOutcome::Kind;
  Kind kind = Kind::SchedulerWaiting;
  std::uint32_t entity_id = 0;
  std::uint32_t callback_elapsed_micros = 0;   // PostBasisTailPending
  std::int32_t constructor_speed_raw = 0;      // RootWanderPublished, RootGoToJobPublished
  std::uint16_t constructor_sample = 0;        // RootWanderPublished
  std::uint32_t target_id = 0;                 // the Go To Job and target-route kinds
  std::uint8_t failure_entry = 0;              // the fallback kinds
  OrdinaryType9GoToJobProductionBlock block{};  // Blocked
  // Blocked: the carried value (the preflight error's code, the chosen
  // class of an unsupported selection, the dispatcher's error kind).
  std::uint32_t block_detail = 0;
  OrdinaryType9GoToJobProductionDrop drop{};  // Dropped

  static OrdinaryType9GoToJobProductionOutcome blocked(std::uint32_t id, OrdinaryType9GoToJobProductionBlock b,
                                                       std::uint32_t detail = 0) {
    OrdinaryType9GoToJobProductionOutcome o = of(Kind::Blocked, id);
    o.block = b;
    o.block_detail = detail;
    return o;
  }
  static OrdinaryType9GoToJobProductionOutcome dropped(std::uint32_t id, OrdinaryType9GoToJobProductionDrop d) {
    OrdinaryType9GoToJobProductionOutcome o = of(Kind::Dropped, id);
    o.drop = d;
    return o;
  }
  static OrdinaryType9GoToJobProductionOutcome of(Kind kind, std::uint32_t id) {
    OrdinaryType9GoToJobProductionOutcome o;
    o.kind = kind;
    o.entity_id = id;
    return o;
  }
  friend constexpr bool operator==(const OrdinaryType9GoToJobProductionOutcome&,
                                   const OrdinaryType9GoToJobProductionOutcome&) = default;
};

// What a Go To Job root application in the owner's pass published: the
// person, its Primary walk and the job it walks to.
struct OrdinaryType9GoToJobRootPublished {
  std::uint32_t entity_id = 0;
  std::uint64_t task_id = 0;
  std::uint32_t target_id = 0;
  friend constexpr bool operator==(const OrdinaryType9GoToJobRootPublished&,
                                   const OrdinaryType9GoToJobRootPublished&) = default;
};

// The root a transition of the owner's pass published: a Wander root (or the
// initializer's fallback) or a new Go To Job walk. It holds until the frame's
// outer tail completes.
struct OrdinaryType9GoToJobRootPublication {
  std::variant<ordinary_type9_wander_production::OrdinaryType9WanderRootPublication, OrdinaryType9GoToJobRootPublished>
      root;
  friend bool operator==(const OrdinaryType9GoToJobRootPublication&, const OrdinaryType9GoToJobRootPublication&) =
      default;
};

}  // namespace qel_game::ordinary_type9_go_to_job_production
