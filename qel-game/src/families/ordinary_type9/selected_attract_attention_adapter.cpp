/*
 * Answers the task dispatcher's callbacks for people whose root is Attract Attention, leaving the
 * candidate search and the threat hand-off to the shared root adapter. The end of a cue or of a
 * retarget task meets in one gate, which asks the lent root object for the change of root. That
 * object must be set before an open gate is reached. Task setup stands apart from the dispatch and
 * builds a task only after its veto has let the request through.
 */
#include "qel_game/families/ordinary_type9/selected_attract_attention_adapter.hpp"

namespace qel_game::selected_attract_attention_adapter {

namespace {

using actor_task_dispatcher::ActorTaskRuntimeFamily;

using Kind = OrdinaryType9AttractAttentionAdapterErrorKind;
constexpr std::uint8_t code_of(Kind kind) { return static_cast<std::uint8_t>(kind); }
// The shared candidate step reports refusals as bytes, which are this enum's own numbers;
// candidate_error turns such a byte back into an error of this adapter.
constexpr selected_root_adapter::RootCandidateCodes attract_candidate_codes{
    actor_task_dispatcher::ATTRACT_ATTENTION_CANDIDATE_PREFIX_REASONS, code_of(Kind::SubARuntimeUnavailable),
    code_of(Kind::SelectedComponentRuntimeUnavailable), code_of(Kind::ActorAnimationUnavailable)};

}  // namespace

SelectedAttractAttentionAdapter::AdapterError SelectedAttractAttentionAdapter::candidate_error(std::uint8_t code) {
  return selected_root_adapter::root_candidate_error<AdapterError>(code, Kind::CandidateLeaseChanged);
}

// Declared noreturn, so both branches must end in a call that does not come back.
void SelectedAttractAttentionAdapter::refuse_family(ActorTaskRuntimeFamily family) {
  if (family == ActorTaskRuntimeFamily::AttractAttentionCandidate) {
    qel_core::fatal_stop(
        "internal error: entered unreachable code: class-45 candidate callback returns only zero or accepted tag");
  }
  selected_root_adapter::selected_root_rejects("initial Attract graph rejects", family);
}

actor_task_dispatcher::AttractAttentionCandidateCallbackOutcome<SelectedAttractAttentionAdapter::AdapterError>
SelectedAttractAttentionAdapter::attract_attention_callback(Owner& owner, Visit visit, Prefix& prefix,
                                                            std::uint32_t word) {
  return run_root_candidate(owner, visit, prefix, word, attract_candidate_codes);
}

SelectedAttractAttentionAdapter::Transition SelectedAttractAttentionAdapter::attract_attention_cue_transition(
    Owner& owner, const actor_task_dispatcher::AttractAttentionCueTransitionRequest& r) {
  // The cue must still belong to this visit: a missing record, a state of 3 or more, or another
  // visit's cue fails before the root transition is asked for anything.
  if (candidate_record == nullptr || candidate_record->state >= 3 || candidate_record->cue != r.visit)
    return Transition::cue_owner_failed(AdapterError::of(Kind::CueLeaseChanged));
  return root_transition_gate(owner, r.visit.slot);
}

SelectedAttractAttentionAdapter::Transition SelectedAttractAttentionAdapter::shared_retarget_transition(
    Owner& owner, const actor_task_dispatcher::SharedRetargetTransitionRequest& r) {
  return root_transition_gate(owner, r.slot);
}

SelectedAttractAttentionAdapter::Transition SelectedAttractAttentionAdapter::root_transition_gate(Owner& owner,
                                                                                                 ActorTaskSlot slot) {
  const AdapterError gate = AdapterError::of(Kind::TransitionGateUnresolved);
  // The closed gate answers first, so a null root is fatal only once the gate is open.
  if (auto closed = closed_root_transition_gate(gate)) return std::move(*closed);
  if (root == nullptr) qel_core::fatal_stop("an Attract Attention root transition needs its production's transition");
  // The root is told the slot after the ended task: slot number 2 gives 3. The sum is narrowed to
  // a byte, so slot numbers must stay below 255.
  return from_answer(root->apply_root_transition(owner, static_cast<std::uint8_t>(static_cast<std::uint8_t>(slot) + 1u)),
                     gate);
}

SelectedAttractAttentionAdapter::AdapterError SelectedAttractAttentionAdapter::target_acquisition_failure(
    const search_attack::SearchAttackAcquisitionError& e) const {
  AdapterError error = AdapterError::of(Kind::TargetAcquisition);
  error.acquisition = e.code();
  return error;
}

search_attack::TargetAcquisitionCallbackResult SelectedAttractAttentionAdapter::fleeing_handoff(
    Owner& owner, Visit, const search_attack::SearchAttackTarget& threat) {
  // The person is passed on as it stands, and is null unless one has been lent.
  return hand_off(ordinary_type9_fleeing_handoff::FleeingHandoffRoot::AttractAttention, owner, threat, person);
}

std::optional<actor_task_dispatcher::ActorTaskRuntime> SelectedAttractAttentionAdapter::prepare_task(
    const ordinary_type9_attract_attention_initializer::AttractAttentionSetupRequest& request,
    std::uint64_t local_wander_target_raw, ordinary_type9_attract_attention_initializer::SetupVeto veto) const {
  // The veto is asked before anything is built, so a refused setup yields no task.
  if (veto(request)) return std::nullopt;
  return ordinary_type9_attract_attention_initializer::prepare_attract_attention_task(request, local_wander_target_raw);
}

// Checks at compile time that the adapter still meets the dispatcher's concept, so a callback
// signature that no longer fits fails here.
static_assert(actor_task_dispatcher::ActorTaskDispatcherAdapter<SelectedAttractAttentionAdapter>);

}  // namespace qel_game::selected_attract_attention_adapter
