#pragma once

// The Go To Job root's side of the people's task dispatcher. The person
// walks to its job with a Go To Job task; its step checks that the job's
// actor is still there and reachable, runs one mover frame and judges the
// approach box around the job. The end of the walk (the job gone, the mover
// stopped inside the box, the person outside it, the lifetime over) passes
// the root-transition gate into the root transition, which picks and
// installs the next root. Beside the walk the root may hold an Attract
// Attention follow-up (candidate, cue, Shared Retarget), whose ends pass the
// same gate into the root's Attract Attention origin transition, and a
// Target Acquisition task whose found threat makes the person flee.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "qel_game/families/ordinary_type9/attract_attention.hpp"
#include "qel_game/families/ordinary_type9/selected_root_adapter.hpp"
#include "qel_game/families/ordinary_type9/selected_wander_root_transition.hpp"

namespace qel_game::selected_go_to_job_adapter {

using selected_root_adapter::ActorTaskId;
using selected_root_adapter::ActorTaskSlot;
using selected_root_adapter::ActorTasks;
using selected_root_adapter::ActorTaskVisit;

// The Go To Job step's ends.
inline constexpr std::uint32_t GO_TO_JOB_INVALID_TARGET = 0x4BE0B8;
inline constexpr std::uint32_t GO_TO_JOB_STOPPED_INSIDE = 0x4BE0C0;
inline constexpr std::uint32_t GO_TO_JOB_OUTSIDE = 0x4BE0C8;

// What a Go To Job adapter operation refuses with, in this order: the
// Wander adapter's refusals with the walk's target in front.
enum class OrdinaryType9GoToJobAdapterErrorKind : std::uint8_t {
  Target,  // the job's flag words have no reachable shape
  TargetAcquisition,
  AttractAttentionCandidate,
  AttractAttentionCandidateLeaseChanged,
  AttractAttentionCueLeaseChanged,
  RuntimeMetadataUnavailable,  // also the walk's route gate closed, by the number the step gives it
  RuntimeTopologyUnavailable,
  CurrentTerrainUnavailable,
  ActorCommonAxisDescriptorUnavailable,
  ActorCommonAxisDescriptorMismatch,
  SelectedComponentRuntimeUnavailable,
  SubARuntimeUnavailable,
  SubATargetSpeedUnresolved,
  ActorAnimationUnavailable,
  PhysicalBodyBasisUnavailable,
  TransitionGateUnresolved,
  CommonMoverFrameBlocked,
  CommonMoverCommitBlocked,
  TargetStateUnresolved,
  TargetPositionUnavailable,
};

// A refusal with what its kind carries; the other fields stay 0.
struct OrdinaryType9GoToJobAdapterError {
  using Kind = OrdinaryType9GoToJobAdapterErrorKind;
  Kind kind = Kind::Target;
  // AttractAttentionCandidate: the Candidate's own error.
  attract_attention::OrdinaryType9AttractAttentionCandidateTickError candidate{};
  std::uint32_t acquisition = 0;  // TargetAcquisition: the search's error code
  // ActorCommonAxisDescriptorMismatch: the person's two context words (the
  // mover's refusal: none) and the axis words found.
  std::array<std::uint32_t, 2> expected{};
  std::array<std::uint32_t, 2> actual{};
  // CommonMoverFrameBlocked: the mover frame's block; CommonMoverCommitBlocked:
  // its commit's (0 the lease, 1 the state commit is unavailable).
  std::uint32_t mover_block = 0;
  std::uint32_t target_id = 0;  // TargetStateUnresolved, TargetPositionUnavailable

  static constexpr OrdinaryType9GoToJobAdapterError of(Kind kind) { return {.kind = kind}; }
  static constexpr OrdinaryType9GoToJobAdapterError of_candidate(
      attract_attention::OrdinaryType9AttractAttentionCandidateTickErrorKind error) {
    return {.kind = Kind::AttractAttentionCandidate, .candidate = {.kind = error}};
  }
  constexpr std::uint8_t tag() const { return static_cast<std::uint8_t>(kind); }
  friend constexpr bool operator==(const OrdinaryType9GoToJobAdapterError&,
                                   const OrdinaryType9GoToJobAdapterError&) = default;
};
inline constexpr std::uint8_t GO_TO_JOB_COMPLETED = 20;

}  // namespace qel_game::selected_go_to_job_adapter

namespace qel_game::ordinary_type9_wander_production {
struct OrdinaryType9WanderAdapterError;
}  // namespace qel_game::ordinary_type9_wander_production

namespace qel_game::selected_go_to_job_adapter {

// A refusal of the people's shared mover (in the Wander adapter's kinds) as
// the walk reports it: the same kind, with its payload where this kind
// carries it.
OrdinaryType9GoToJobAdapterError go_to_job_adapter_error_of(
    const ordinary_type9_wander_production::OrdinaryType9WanderAdapterError& error);

// Deferred like a Wander root's change, from the Go To Job task's end.
struct OrdinaryType9GoToJobDeferredRootTransition
    : selected_wander_root_transition::OrdinaryType9WanderDeferredRootTransition {};
using OrdinaryType9GoToJobRootCompletion = selected_wander_root_transition::OrdinaryType9WanderRootCompletion;

using GoToJobTransition =
    actor_task_dispatcher::ActorTaskTransitionResult<OrdinaryType9GoToJobDeferredRootTransition,
                                                     OrdinaryType9GoToJobAdapterError>;

// The root's Attract Attention origin transition (after a cue's end, origin
// 3, or a Shared Retarget task's, origin 1), carried out by the Go To Job
// production: the root's deferred change, no change (in either of its two
// forms), or a failure.
using GoToJobAttractOriginResult =
    selected_root_adapter::RootTransitionAnswer<OrdinaryType9GoToJobDeferredRootTransition,
                                                OrdinaryType9GoToJobAdapterError>;
class GoToJobAttractOriginRootTransition {
 public:
  virtual ~GoToJobAttractOriginRootTransition() = default;
  virtual GoToJobAttractOriginResult apply_attract_origin_root_transition(ActorTasks& owner, std::uint8_t origin) = 0;
};

// What the Go To Job production lends the root transition: the shared
// services and the publications of the roots it applied in their ordinary
// forms, which the adapter takes over.
class GoToJobRootTransitionServices : public selected_wander_root_transition::WanderRootTransitionServices {
 public:
  virtual std::optional<actor_task_dispatcher::OrdinaryType9AttractAttentionCandidateOwner>
  applied_attract_publication() const = 0;
  // After it applied a Run Away root in its ordinary form: that root's
  // publication, which a fleeing hand-off later in the same call refreshes.
  virtual ordinary_type9_fleeing_handoff::RunAwayHandoffPublication* applied_run_away_publication() = 0;
  // The reselection's candidates, one per entity of the store, when the
  // adapter was lent none: a production builds them only for a pass whose
  // root ends.
  virtual std::span<const ordinary_type9_initial_selection::Candidate> candidate_snapshots() { return {}; }
  // Where the reselection builds its candidate list, when the production
  // keeps that storage from one change of root to the next (none: a list of
  // its own each time).
  virtual std::vector<ordinary_type9_initial_selection::Candidate>* candidate_storage() { return nullptr; }
};

class SelectedGoToJobAdapter
    : public selected_root_adapter::SelectedRootAdapter<SelectedGoToJobAdapter, OrdinaryType9GoToJobAdapterError,
                                                       OrdinaryType9GoToJobDeferredRootTransition> {
 public:
  // Bit 0 must be set before the step looks at the job.
  std::uint32_t route_gate_word = 0;
  // The person's two context words; the first is the approach radius.
  std::array<std::uint32_t, 2> context_words{};
  // What the root transition reads (the Wander root's transition, with the
  // Go To Job root's differences).
  selected_wander_root_transition::WanderRootTransitionFacts root_facts{};
  std::span<const ordinary_type9_initial_selection::Candidate> snapshots;
  std::array<std::optional<ActorTaskVisit>, 3> root_task_visits{};
  GoToJobRootTransitionServices* root_services = nullptr;
  GoToJobAttractOriginRootTransition* attract_origin = nullptr;
  std::optional<OrdinaryType9GoToJobRootCompletion> completion;

  [[noreturn]] void refuse_family(actor_task_dispatcher::ActorTaskRuntimeFamily family);
  // The shared Candidate step's refusal `code` as this adapter's kind.
  static AdapterError candidate_error(std::uint8_t code);

  std::expected<actor_task_dispatcher::WanderNearTaggedResult, AdapterError> go_to_job_callback(
      Owner& owner, Visit visit, const Prefix& prefix, selected_root_adapter::WanderNearPrivateState& route);
  Transition go_to_job_transition(Owner& owner, const actor_task_dispatcher::GoToJobTransitionRequest& r);
  actor_task_dispatcher::AttractAttentionCandidateCallbackOutcome<AdapterError> attract_attention_callback(
      Owner& owner, Visit visit, Prefix& prefix, std::uint32_t word);
  Transition attract_attention_cue_transition(Owner& owner,
                                              const actor_task_dispatcher::AttractAttentionCueTransitionRequest& r);
  Transition shared_retarget_transition(Owner& owner, const actor_task_dispatcher::SharedRetargetTransitionRequest& r);
  AdapterError target_acquisition_failure(const search_attack::SearchAttackAcquisitionError& e) const;
  search_attack::TargetAcquisitionCallbackResult fleeing_handoff(Owner& owner, Visit visit,
                                                                 const search_attack::SearchAttackTarget& threat);
  // The root transition at the Go To Job task's end.
  Transition apply_root_transition(Owner& owner, const selected_wander_root_transition::WanderRootTransitionRequest& r);
  // The root transition at the end of an Attract Attention graph's task the
  // root runs (a cue's end, origin 3, or a Shared Retarget task's, origin 1):
  // the people's reselection and the chosen root's application in place;
  // what cannot be applied is deferred with the slot the visit resumes from.
  Transition apply_attract_origin_root_transition(Owner& owner, std::uint8_t origin);

 private:
  Transition run_root_transition(Owner& owner,
                                 const selected_wander_root_transition::WanderRootTransitionRequest* request,
                                 std::uint8_t resume_slot);
  // The gate in front of an Attract Attention origin transition.
  Transition attract_origin_gate(Owner& owner, std::uint8_t origin);
  // After an applied root: an Attract Attention root's candidate publication
  // (emptied by its fallback), the Run Away publication that arms the fleeing
  // hand-off, and the axis a fallback root must leave.
  void take_applied_root();
};

}  // namespace qel_game::selected_go_to_job_adapter
