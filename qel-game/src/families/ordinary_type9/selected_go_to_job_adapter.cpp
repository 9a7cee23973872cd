/*
 * Drives a person's walk to its job target and carries out the change of root when the walk, or a
 * task of an Attract Attention graph, ends. Each walk visit checks the target, the route gate and
 * the axis words before the mover runs, then reports the mover's answer together with whether the
 * person stood inside the approach box. Both kinds of ending pass the transition gate and can run
 * the Wander root's transition with this adapter's records and services. Once a new root has been
 * applied, the adapter brings its candidate record and Run Away publication into line with it, so
 * later callbacks see the new root's state.
 */
#include "qel_game/families/ordinary_type9/selected_go_to_job_adapter.hpp"

#include "qel_game/families/ordinary_type9/selected_wander_adapter.hpp"

namespace qel_game::selected_go_to_job_adapter {

namespace {

using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_dispatcher::WanderNearTaggedResult;
using selected_root_adapter::PersonNearbyActor;
namespace rt = selected_wander_root_transition;

constexpr std::uint32_t go_to_job_reachable_bit = 0x4000;
constexpr actor_task_dispatcher::CandidatePrefixReasons go_to_job_prefix_reasons =
    actor_task_dispatcher::GO_TO_JOB_CANDIDATE_PREFIX_REASONS;
using Kind = OrdinaryType9GoToJobAdapterErrorKind;
constexpr std::uint8_t code_of(Kind kind) { return static_cast<std::uint8_t>(kind); }
constexpr selected_root_adapter::RootCandidateCodes go_to_job_candidate_codes{
    go_to_job_prefix_reasons, code_of(Kind::SubARuntimeUnavailable), code_of(Kind::SelectedComponentRuntimeUnavailable),
    code_of(Kind::ActorAnimationUnavailable)};

// The 16-bit wrapped difference as an unsigned magnitude (0x8000 for the most negative).
std::uint32_t go_to_job_axis_distance(std::int16_t self, std::int16_t target) {
  // Subtracting as unsigned words and reading the result as signed gives the short way round the
  // 16-bit range: 32767 against -32768 gives -1, a distance of 1, not 65535.
  const auto d = static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint16_t>(self) -
                                                                      static_cast<std::uint16_t>(target)));
  // The value is widened before it is negated, because 32768, the magnitude of -32768, does not
  // fit in 16 signed bits.
  return d < 0 ? static_cast<std::uint32_t>(-static_cast<std::int32_t>(d)) : static_cast<std::uint32_t>(d);
}

// The approach box: a radius of 0 holds always; otherwise every axis must be
// nearer than the radius (x compares it as a signed word, y and z unsigned).
bool go_to_job_inside_box(std::uint32_t radius, const selected_root_adapter::RawPositionWords& self,
                          const selected_root_adapter::RawPositionWords& target) {
  if (radius == 0) return true;
  // The bound is strict: with a radius of 100, a distance of 99 is inside and 100 is outside. A
  // radius of 0x80000000 or more turns negative here, so the x test then fails at every distance,
  // although y and z would still compare it as a large number.
  if (static_cast<std::int32_t>(go_to_job_axis_distance(self[0], target[0])) >= static_cast<std::int32_t>(radius))
    return false;
  return go_to_job_axis_distance(self[1], target[1]) < radius && go_to_job_axis_distance(self[2], target[2]) < radius;
}

}  // namespace

SelectedGoToJobAdapter::AdapterError SelectedGoToJobAdapter::candidate_error(std::uint8_t code) {
  return selected_root_adapter::root_candidate_error<AdapterError>(code, Kind::AttractAttentionCandidateLeaseChanged);
}

OrdinaryType9GoToJobAdapterError go_to_job_adapter_error_of(
    const ordinary_type9_wander_production::OrdinaryType9WanderAdapterError& error) {
  using WanderKind = ordinary_type9_wander_production::OrdinaryType9WanderAdapterErrorKind;
  // The walk's kinds are the Wander adapter's with the target in front.
  static_assert(code_of(Kind::TargetPositionUnavailable) == static_cast<std::uint8_t>(WanderKind::TargetPositionUnavailable) + 1);
  // The kind is converted by number alone, adding one for the extra kind in front. The assertion
  // above pins a single pair, so the two enums must keep the same order for the other kinds to
  // match.
  OrdinaryType9GoToJobAdapterError out = OrdinaryType9GoToJobAdapterError::of(
      static_cast<Kind>(static_cast<std::uint8_t>(error.kind) + 1));
  // The Wander error has one detail word, and the kind decides which field receives it. An axis
  // mismatch fills just the first actual word, leaving the expected words at their defaults, and
  // kinds without a payload drop the detail.
  switch (out.kind) {
    case Kind::TargetAcquisition: out.acquisition = error.detail; break;
    case Kind::AttractAttentionCandidate:
      out.candidate.kind = static_cast<attract_attention::OrdinaryType9AttractAttentionCandidateTickErrorKind>(error.detail);
      break;
    case Kind::ActorCommonAxisDescriptorMismatch: out.actual[0] = error.detail; break;
    case Kind::CommonMoverFrameBlocked:
    case Kind::CommonMoverCommitBlocked: out.mover_block = error.detail; break;
    case Kind::TargetStateUnresolved:
    case Kind::TargetPositionUnavailable: out.target_id = error.detail; break;
    default: break;
  }
  return out;
}

void SelectedGoToJobAdapter::refuse_family(ActorTaskRuntimeFamily family) {
  if (family == ActorTaskRuntimeFamily::AttractAttentionCandidate) {
    qel_core::fatal_stop(
        "internal error: entered unreachable code: Go-To-Job Candidate returns zero after synchronous publication");
  }
  selected_root_adapter::selected_root_rejects("selected Go To Job preflight rejects", family);
}

// Invalid is an ordinary result that tells the dispatcher the target no longer serves; an
// unexpected value is a refusal by the adapter. Both are decided before the mover is called, so
// neither moves the person.
std::expected<WanderNearTaggedResult, SelectedGoToJobAdapter::AdapterError> SelectedGoToJobAdapter::go_to_job_callback(
    Owner&, Visit visit, const Prefix&, selected_root_adapter::WanderNearPrivateState& route) {
  const WanderNearTaggedResult invalid{GO_TO_JOB_INVALID_TARGET, 0};
  const std::uint32_t target_id = route.tracked_entity_handle;
  if (target_id == 0) return invalid;
  const PersonNearbyActor* target = selected_root_adapter::find_nearby_actor(actors, target_id);
  if (target == nullptr || target->live != 1) return invalid;
  // With a zero first word, the second word decides: all ones means an invalid target, and any
  // other value is a refusal.
  if (target->flags_first == 0) {
    if (target->flags_second == 0xFFFF'FFFFu) return invalid;
    return std::unexpected(AdapterError::of(Kind::Target));
  }
  // The same bit counts in opposite ways in the two words. First 1 with second 0x4000 passes,
  // first 0x4001 with second 0x4000 is invalid, and a second word without the bit is refused
  // before the first word's bit is looked at.
  if ((target->flags_second & go_to_job_reachable_bit) == 0) return std::unexpected(AdapterError::of(Kind::Target));
  if ((target->flags_first & go_to_job_reachable_bit) != 0) return invalid;
  // A closed route gate fails with the number of the metadata's refusal.
  if ((route_gate_word & 1u) == 0) return std::unexpected(AdapterError::of(Kind::RuntimeMetadataUnavailable));
  // This must come before the comparison below, which reads the axis words.
  if (actor_common_axis.allocated()) return std::unexpected(AdapterError::of(Kind::ActorCommonAxisDescriptorUnavailable));
  // The first words alone must agree, though the error carries both sets whole.
  if (context_words[0] != actor_common_axis.words[0]) {
    AdapterError mismatch = AdapterError::of(Kind::ActorCommonAxisDescriptorMismatch);
    mismatch.expected = context_words;
    mismatch.actual = actor_common_axis.words;
    return std::unexpected(mismatch);
  }
  // Measured before the mover runs, so the result tells where the person stood at the start of the
  // visit. The radius is the context word just matched against the axis.
  const bool inside = go_to_job_inside_box(context_words[0], position, target->position);
  auto moved = run_common_mover(visit.task_id, visit.slot, route, std::uint8_t{1});
  if (!moved) return std::unexpected(moved.error());
  // Finishing the move is not the same as arriving. Inside the box, a running mover keeps the task
  // and a completed one reports a stop inside; outside it, both give the same outside result.
  if (*moved == actor_task_dispatcher::MOVER_RUNNING)
    return WanderNearTaggedResult{inside ? actor_task_dispatcher::GO_TO_JOB_KEEP_WHILE_ALIVE_SINGLETON : GO_TO_JOB_OUTSIDE,
                                  0};
  if (*moved == actor_task_dispatcher::MOVER_COMPLETED)
    return WanderNearTaggedResult{inside ? GO_TO_JOB_STOPPED_INSIDE : GO_TO_JOB_OUTSIDE, 0};
  qel_core::fatal_stop(
      "internal error: entered unreachable code: selected common-mover binding never fabricates unresolved return");
}

SelectedGoToJobAdapter::Transition SelectedGoToJobAdapter::go_to_job_transition(
    Owner& owner, const actor_task_dispatcher::GoToJobTransitionRequest& r) {
  const auto* state = owner.state_mut(r.visit.task_id);
  const auto* job = state != nullptr ? state->get_if<ActorTaskRuntimeFamily::GoToJob>() : nullptr;
  // The request names the task by id, and the owner must still hold it as a Go To Job task, since
  // its state goes into the request below.
  if (job == nullptr) {
    qel_core::fatal_stop(
        "internal error: entered unreachable code: dispatcher authenticates the surviving Go To Job wrapper");
  }
  // Checked before the request dereferences the selected component.
  if (!records.selected) qel_core::fatal_stop("the surviving Go-To-Job task retains selected custody");
  rt::WanderRootTransitionRequest request;
  request.go_to_job = r;
  request.go_to_job_task = *job;
  request.selected = *records.selected;
  request.entity_id = actor_id;
  // The gate is asked here because apply_root_transition does not ask it; a caller going there
  // directly passes no gate.
  if (auto closed = closed_root_transition_gate(AdapterError::of(Kind::TransitionGateUnresolved))) return std::move(*closed);
  return apply_root_transition(owner, request);
}

SelectedGoToJobAdapter::Transition SelectedGoToJobAdapter::apply_root_transition(
    Owner& owner, const rt::WanderRootTransitionRequest& r) {
  // A request pointer marks the end of the walk, and the slot of 0 beside it is not read. A null
  // pointer marks the end of an Attract Attention graph's task, for which the slot counts.
  return run_root_transition(owner, &r, 0);
}

SelectedGoToJobAdapter::Transition SelectedGoToJobAdapter::apply_attract_origin_root_transition(Owner& owner,
                                                                                                std::uint8_t origin) {
  return run_root_transition(owner, nullptr, origin);
}

// The Wander root's transition with the Go To Job root's differences: the
// reselection's candidates from the production when none were lent, no own
// candidate record required, and the applied root taken over. The end of the
// walk comes with its request; the end of an Attract Attention graph's task
// with the slot its visit resumes from.
SelectedGoToJobAdapter::Transition SelectedGoToJobAdapter::run_root_transition(
    Owner& owner, const rt::WanderRootTransitionRequest* request, std::uint8_t resume_slot) {
  if (root_services == nullptr) qel_core::fatal_stop("a Go To Job root transition needs its production's services");
  // An unknown drive record and a known but empty one are treated alike: both give state 2 below,
  // and a drive that is present gives 0.
  const auto* drive = records.sub_a.known_value();
  rt::WanderRootTransitionParts parts{
      .facts = root_facts,
      .snapshots = snapshots.empty() ? root_services->candidate_snapshots() : snapshots,
      .root_task_visits = root_task_visits,
      .context = records.context,
      .selected_held = records.selected.has_value(),
      .sub_a_state = drive != nullptr && *drive ? 0u : 2u,
      .actor_common_axis_known = actor_common_axis.state == 0,
      .animation_state = animation_state,
      .metadata = records.metadata,
      .random = *random,
      .services = *root_services,
      .completion = completion,
      .authored_audio = records.authored_audio,
      .own_record_required = false,
      .candidate_storage = root_services->candidate_storage()};
  rt::WanderRootTransitionOutcome outcome = request != nullptr
                                                ? rt::apply_root_transition(parts, owner, *request)
                                                : rt::apply_attract_origin_root_transition(parts, owner, resume_slot);
  // The adapter takes over root state for an applied change alone. A deferred one hands its
  // payload to the caller and leaves the candidate record and publication as this adapter held
  // them; missing custody falls out of the switch to the failure below.
  switch (outcome.kind) {
    case rt::WanderRootTransitionOutcome::Kind::Applied:
      take_applied_root();
      return Transition::continue_visit();
    case rt::WanderRootTransitionOutcome::Kind::Deferred:
      return Transition::root_transition(OrdinaryType9GoToJobDeferredRootTransition{std::move(*outcome.deferred)});
    case rt::WanderRootTransitionOutcome::Kind::SelectedCustodyMissing:
      break;
  }
  return Transition::failed(AdapterError::of(Kind::SelectedComponentRuntimeUnavailable));
}

// Works from the completion of the transition, so it must run after that has answered; without a
// completion it changes nothing.
void SelectedGoToJobAdapter::take_applied_root() {
  if (!completion) return;
  const bool attract = completion->root == rt::WanderNextRoot::AttractAttention;
  if (attract) {
    // The new root's candidate publication becomes the root's; a fallback
    // root has none.
    if (completion->fallback) {
      // State 3 is the first value that attract_attention_cue_transition refuses, so a cue cannot
      // end through the record left by the earlier root.
      if (candidate_record != nullptr) candidate_record->state = 3;
    } else if (auto published = root_services->applied_attract_publication();
               published && candidate_record != nullptr) {
      *candidate_record = *published;
    }
  }
  // Only an ordinary Run Away root arms the fleeing hand-off.
  if (completion->root == rt::WanderNextRoot::RunAway) {
    // A fallback clears the pointer, so no earlier publication stays in place. For other roots it
    // is left untouched.
    records.publication = completion->fallback ? nullptr : root_services->applied_run_away_publication();
  }
  // A fallback root leaves the person's axis with the adapter.
  if (completion->fallback && actor_common_axis.allocated()) {
    // After a fallback to Run Away or Attract Attention, an allocated axis breaks the custody rule
    // and stops the program; other roots pass through. The walk depends on the same state, as
    // go_to_job_callback refuses an allocated axis.
    if (completion->root == rt::WanderNextRoot::RunAway) {
      qel_core::fatal_stop("internal error: entered unreachable code: initializer fallback retains actor-axis custody");
    }
    if (attract) {
      qel_core::fatal_stop("internal error: entered unreachable code: class-45 fallback retains actor-axis custody");
    }
  }
}

actor_task_dispatcher::AttractAttentionCandidateCallbackOutcome<SelectedGoToJobAdapter::AdapterError>
SelectedGoToJobAdapter::attract_attention_callback(Owner& owner, Visit visit, Prefix& prefix, std::uint32_t word) {
  return run_root_candidate(owner, visit, prefix, word, go_to_job_candidate_codes);
}

SelectedGoToJobAdapter::Transition SelectedGoToJobAdapter::attract_attention_cue_transition(
    Owner& owner, const actor_task_dispatcher::AttractAttentionCueTransitionRequest& r) {
  // The record must exist, be in a state below 3 and name this very visit as its cue. Otherwise
  // the cue's owner has failed and no root change is tried.
  if (candidate_record == nullptr || candidate_record->state >= 3 || candidate_record->cue != r.visit)
    return Transition::cue_owner_failed(AdapterError::of(Kind::AttractAttentionCueLeaseChanged));
  // The resume slot is a constant 3 here and 1 for a Shared Retarget, whatever slot the request
  // names.
  return attract_origin_gate(owner, 3);
}

SelectedGoToJobAdapter::Transition SelectedGoToJobAdapter::shared_retarget_transition(
    Owner& owner, const actor_task_dispatcher::SharedRetargetTransitionRequest&) {
  return attract_origin_gate(owner, 1);
}

SelectedGoToJobAdapter::Transition SelectedGoToJobAdapter::attract_origin_gate(Owner& owner, std::uint8_t origin) {
  // Asked once for both routes below, so a closed gate stops the production's own transition as
  // well as the shared one.
  if (auto closed = closed_root_transition_gate(AdapterError::of(Kind::TransitionGateUnresolved))) return std::move(*closed);
  // A production may carry the transition out itself; otherwise the root's
  // own transition runs with the production's services.
  if (attract_origin == nullptr) return apply_attract_origin_root_transition(owner, origin);
  return from_answer(attract_origin->apply_attract_origin_root_transition(owner, origin),
                     AdapterError::of(Kind::SelectedComponentRuntimeUnavailable));
}

SelectedGoToJobAdapter::AdapterError SelectedGoToJobAdapter::target_acquisition_failure(
    const search_attack::SearchAttackAcquisitionError& e) const {
  // Of the acquisition's error, just its code is kept, beside the kind that says which field to
  // read.
  AdapterError failed = AdapterError::of(Kind::TargetAcquisition);
  failed.acquisition = e.code();
  return failed;
}

search_attack::TargetAcquisitionCallbackResult SelectedGoToJobAdapter::fleeing_handoff(
    Owner& owner, Visit, const search_attack::SearchAttackTarget& threat) {
  // Unlike the Attract Attention adapter, this one passes no person to the shared hand-off.
  return hand_off(ordinary_type9_fleeing_handoff::FleeingHandoffRoot::GoToJob, owner, threat);
}

// Fails the build here if a callback stops matching what the dispatcher's concept asks for.
static_assert(actor_task_dispatcher::ActorTaskDispatcherAdapter<SelectedGoToJobAdapter>);

}  // namespace qel_game::selected_go_to_job_adapter
