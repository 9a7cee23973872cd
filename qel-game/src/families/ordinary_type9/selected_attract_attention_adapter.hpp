#pragma once

// The Attract Attention root's side of the people's task dispatcher. The
// root's candidate searches, one visit in four, for a guard-location
// candidate to show itself to; its cue runs out its lifetime; the end of the
// cue or of a Shared Retarget task passes the root-transition gate into the
// root's own transition, asked to go on from the slot after the ended task.
// The Target Route never reaches the dispatcher: the root ticks it itself.

#include <cstdint>
#include <optional>

#include "qel_game/families/ordinary_type9/attract_attention.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_attract_attention_initializer.hpp"
#include "qel_game/families/ordinary_type9/selected_root_adapter.hpp"

namespace qel_game::selected_attract_attention_adapter {

using selected_root_adapter::ActorTaskSlot;
using selected_root_adapter::ActorTasks;
using selected_root_adapter::ActorTaskVisit;

// What an Attract Attention adapter operation refuses with, in this order.
enum class OrdinaryType9AttractAttentionAdapterErrorKind : std::uint8_t {
  InitialOwnerMismatch,
  Candidate,
  TargetAcquisition,
  CandidateLeaseChanged,
  CueLeaseChanged,
  TransitionGateUnresolved,
  TargetStateUnresolved,
  TargetPositionUnavailable,
  ActorCommonAxisDescriptorUnavailable,
  ActorCommonAxisDescriptorMismatch,
  CommonMoverUnavailable,
  RuntimeMetadataUnavailable,
  RuntimeTopologyUnavailable,
  CurrentTerrainUnavailable,
  SelectedComponentRuntimeUnavailable,
  SubARuntimeUnavailable,
  SubATargetSpeedUnresolved,
  ActorAnimationUnavailable,
  PhysicalBodyBasisUnavailable,
  CommonMoverFrameBlocked,
  CommonMoverCommitBlocked,
};

// A refusal with what its kind carries; the other fields stay 0.
struct OrdinaryType9AttractAttentionAdapterError {
  using Kind = OrdinaryType9AttractAttentionAdapterErrorKind;
  Kind kind = Kind::InitialOwnerMismatch;
  // Candidate: the Candidate's own error.
  attract_attention::OrdinaryType9AttractAttentionCandidateTickError candidate{};
  std::uint32_t acquisition = 0;  // TargetAcquisition: the acquisition's error code
  std::uint32_t target_id = 0;    // TargetStateUnresolved, TargetPositionUnavailable
  std::uint32_t expected = 0;     // ActorCommonAxisDescriptorMismatch: the axis word wanted
  std::uint32_t actual = 0;       // ActorCommonAxisDescriptorMismatch: the word found
  // CommonMoverFrameBlocked: the mover frame's block; CommonMoverCommitBlocked:
  // its commit's (0 the lease, 1 the state commit is unavailable).
  std::uint32_t mover_block = 0;

  static constexpr OrdinaryType9AttractAttentionAdapterError of(Kind kind) { return {.kind = kind}; }
  static constexpr OrdinaryType9AttractAttentionAdapterError of_candidate(
      attract_attention::OrdinaryType9AttractAttentionCandidateTickErrorKind error) {
    return {.kind = Kind::Candidate, .candidate = {.kind = error}};
  }
  constexpr std::uint8_t tag() const { return static_cast<std::uint8_t>(kind); }
  // The kind's payload as one word (the Candidate's: its error's kind).
  constexpr std::uint32_t detail() const {
    switch (kind) {
      case Kind::Candidate: return static_cast<std::uint32_t>(candidate.kind);
      case Kind::TargetAcquisition: return acquisition;
      case Kind::TargetStateUnresolved:
      case Kind::TargetPositionUnavailable: return target_id;
      case Kind::ActorCommonAxisDescriptorMismatch: return actual;
      case Kind::CommonMoverFrameBlocked:
      case Kind::CommonMoverCommitBlocked: return mover_block;
      default: return 0;
    }
  }
  friend constexpr bool operator==(const OrdinaryType9AttractAttentionAdapterError&,
                                   const OrdinaryType9AttractAttentionAdapterError&) = default;
};

// What the Attract Attention production hands back when it defers the root change.
struct OrdinaryType9AttractAttentionDeferredRootTransition {
  std::uint8_t continue_slot = 0;  // the slot the dispatch would have gone on from
  std::uint32_t block = 0;
  friend constexpr bool operator==(const OrdinaryType9AttractAttentionDeferredRootTransition&,
                                   const OrdinaryType9AttractAttentionDeferredRootTransition&) = default;
};

// The root transition of the Attract Attention production, asked with the
// slot the dispatch would go on from: the root's deferred change, no change
// (in either of its two forms), or a failure.
using AttractAttentionRootTransitionResult =
    selected_root_adapter::RootTransitionAnswer<OrdinaryType9AttractAttentionDeferredRootTransition,
                                                OrdinaryType9AttractAttentionAdapterError>;
class AttractAttentionRootTransition {
 public:
  virtual ~AttractAttentionRootTransition() = default;
  virtual AttractAttentionRootTransitionResult apply_root_transition(ActorTasks& owner, std::uint8_t continue_slot) = 0;
};

class SelectedAttractAttentionAdapter
    : public selected_root_adapter::SelectedRootAdapter<SelectedAttractAttentionAdapter,
                                                       OrdinaryType9AttractAttentionAdapterError,
                                                       OrdinaryType9AttractAttentionDeferredRootTransition> {
 public:
  AttractAttentionRootTransition* root = nullptr;
  // The person, lent when the dispatch goes on into a Run Away root just
  // applied: its acquiring task's hand-off rewrites the person's own records.
  entity::Entity* person = nullptr;

  [[noreturn]] void refuse_family(actor_task_dispatcher::ActorTaskRuntimeFamily family);
  // The error of a code the roots' shared candidate step gives.
  static AdapterError candidate_error(std::uint8_t code);

  actor_task_dispatcher::AttractAttentionCandidateCallbackOutcome<AdapterError> attract_attention_callback(
      Owner& owner, Visit visit, Prefix& prefix, std::uint32_t word);
  Transition attract_attention_cue_transition(Owner& owner,
                                              const actor_task_dispatcher::AttractAttentionCueTransitionRequest& r);
  Transition shared_retarget_transition(Owner& owner, const actor_task_dispatcher::SharedRetargetTransitionRequest& r);
  AdapterError target_acquisition_failure(const search_attack::SearchAttackAcquisitionError& e) const;
  search_attack::TargetAcquisitionCallbackResult fleeing_handoff(Owner& owner, Visit visit,
                                                                 const search_attack::SearchAttackTarget& threat);

  // Setting the root's graph up again (a root application from the person's
  // parts): the task a setup asks for, the local wander aimed at
  // `local_wander_target_raw`; none when `veto` refuses the setup.
  std::optional<actor_task_dispatcher::ActorTaskRuntime> prepare_task(
      const ordinary_type9_attract_attention_initializer::AttractAttentionSetupRequest& request,
      std::uint64_t local_wander_target_raw,
      ordinary_type9_attract_attention_initializer::SetupVeto veto =
          ordinary_type9_attract_attention_initializer::vetoes_nothing) const;

 private:
  // The gate in front of the root transition, for the task ended in `slot`.
  Transition root_transition_gate(Owner& owner, ActorTaskSlot slot);
};

}  // namespace qel_game::selected_attract_attention_adapter
