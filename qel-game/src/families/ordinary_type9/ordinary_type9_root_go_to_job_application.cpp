/*
 * Carries out a root change to Go To Job in two phases. The preflight reads the person's parts
 * through const references, runs the checks shared with Wander, then its own on axis, drive and
 * plan, and ends with a planned transaction. The commit consumes the reselection plan and writes
 * its results through the parts. A failed preflight hands the plan back untouched, but once the
 * commit has begun it ends in a publication, an initializer failure returned as a normal outcome,
 * or a fatal stop.
 */
#include "qel_game/families/ordinary_type9/ordinary_type9_root_go_to_job_application.hpp"

#include "qel_core/fatal.hpp"

namespace qel_game::ordinary_type9_root_go_to_job_application {

namespace {

using actor_task_owner::ActorTaskSlot;
using entity::OrdinaryType9SelectedRuntimeKind;
using entity_behavior::BehaviorContextRuntime;
using ErrorKind = OrdinaryType9RootGoToJobPreflightErrorKind;
using SharedKind = ordinary_type9_root_wander_application::OrdinaryType9RootWanderPreflightErrorKind;
using Failure = std::unexpected<OrdinaryType9RootGoToJobPreflightError>;
namespace wander = ordinary_type9_root_wander_application;
namespace gji = ordinary_type9_go_to_job_initializer;

// The program lookup, the selection check and the replacement context check all take this one
// class, so they cannot drift apart.
constexpr std::uint32_t GO_TO_JOB_CLASS = 54;

// The default case of gr_shared casts a shared kind straight to this application's kind by number.
// This pins the last kind the two lists have in common (14 in ErrorKind), so adding or removing an
// earlier one in a single enum stops the build. The order of the names before it has to be kept
// equal by hand.
static_assert(static_cast<int>(SharedKind::UnsupportedSelectedComponentKind) ==
              static_cast<int>(ErrorKind::UnsupportedSelectedComponentKind));

// Callers that have more to report fill in the other fields through error() on the returned value
// before passing it on.
Failure gr_fail(ErrorKind kind) {
  OrdinaryType9RootGoToJobPreflightError e;
  e.kind = kind;
  return Failure(std::move(e));
}

// The shared checks' errors under this application's names: a context
// that does not match is named by the predecessor it should have been (a
// Run Away's counts as its graph's).
Failure gr_shared(const wander::OrdinaryType9RootWanderPreflightError& shared, OrdinaryType9RootPredecessorKind predecessor) {
  OrdinaryType9RootGoToJobPreflightError e;
  // The original error is kept whole, so the detail that the renaming below drops can still be
  // read from it.
  e.shared = shared;
  switch (shared.kind) {
    case SharedKind::PredecessorContextDoesNotMatchSelectedKind:
      switch (predecessor) {
        case OrdinaryType9RootPredecessorKind::GoToJob: e.kind = ErrorKind::PredecessorContextDoesNotMatchGoToJob; break;
        case OrdinaryType9RootPredecessorKind::Wander: e.kind = ErrorKind::PredecessorContextDoesNotMatchWander; break;
        case OrdinaryType9RootPredecessorKind::AttractAttention:
          e.kind = ErrorKind::PredecessorContextDoesNotMatchAttractAttention;
          break;
        default: e.kind = ErrorKind::PredecessorTaskGraphMismatch; break;
      }
      break;
    case SharedKind::PredecessorTaskVisitsChanged: e.kind = ErrorKind::PredecessorTaskVisitsChanged; break;
    case SharedKind::PredecessorTaskGraphMismatch: e.kind = ErrorKind::PredecessorTaskGraphMismatch; break;
    // Relies on equal numbering in both enums. A shared kind that sits at a different position in
    // ErrorKind needs its own case above.
    default: e.kind = static_cast<ErrorKind>(static_cast<std::uint8_t>(shared.kind)); break;
  }
  return Failure(std::move(e));
}

// Moves the plan into the failure, so the caller gets its candidates and replacement context back
// and can use them again.
OrdinaryType9RootGoToJobApplication gr_failed(OrdinaryType9RootReselectionPlan plan, OrdinaryType9RootGoToJobPreflightError e) {
  return std::unexpected(OrdinaryType9RootGoToJobApplicationFailure{std::move(plan), std::move(e)});
}

// Runs after a successful preflight and has no path that returns the plan. The context is replaced
// first, then the old tasks are retired and the walk installed. A null check skips the refusal
// branch altogether, and the result is then a publication or a fatal stop.
OrdinaryType9RootGoToJobOutcome gr_commit(const OrdinaryType9RootWanderEntityFacts& facts,
                                          OrdinaryType9RootReselectionPlan plan,
                                          const OrdinaryType9PreflightedRootGoToJob& preflighted,
                                          OrdinaryType9RootRunAwayPredecessorParts& parts, GoToJobAllocationCheck check,
                                          qel_formats::world_random::WorldRandom& random,
                                          std::vector<ordinary_type9_initial_selection::Candidate>* spent_candidates) {
  wander::OrdinaryType9RootWanderPredecessorParts& p = parts.common;
  const OrdinaryType9GoToJobTaskTransaction& t = preflighted.transaction;
  // A const local, because the context is needed up to three times: for the person, for the
  // fallback after a refusal and for the publication. Each use copies it.
  const BehaviorContextRuntime replacement = std::move(plan.replacement);
  // The walk's plan has read the list: a caller that keeps its storage for
  // the next change of root gets it back.
  if (spent_candidates != nullptr) {
    *spent_candidates = std::move(plan.candidates);
    // Clearing leaves the vector's capacity in place, so the caller receives an empty list that
    // can be refilled without a new allocation.
    spent_candidates->clear();
  }
  plan.candidates = {};
  p.context = entity_collision_state::RetailOptional<BehaviorContextRuntime>::known(replacement);

  auto* animation = p.animation.known_value();
  actor_animation::ActorAnimationController no_controller;
  // The reset needs a controller to refer to even when the animation is unknown or absent, in
  // which case it acts on the local one. That local is declared before the reset so that it
  // outlives it.
  actor_animation::ActorAnimationController& controller = animation != nullptr && *animation ? **animation : no_controller;
  const actor_task_dispatcher::ResetAnimationOnCueRetirement reset{controller};

  // Steps through the transaction by hand so that the allocation can be refused at its last
  // action. Custody and the first action are checked before Secondary is cleared, and the second
  // action before Tertiary is cleared. If the check accepts, control falls through to the full
  // transaction with both slots already cleared.
  if (check != nullptr) {
    gji::check_transaction_custody(facts.entity_id, p.sub_a, t);
    go_to_job::check_first_action(t.plan);
    p.tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary, reset);
    go_to_job::check_second_action(t.plan);
    p.tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary, reset);
    if (check(go_to_job::check_final_action(t.plan))) {
      // Refused: no draw, the drive untouched, and no task at all.
      p.context = entity_collision_state::RetailOptional<BehaviorContextRuntime>::known(
          wander::initializer_failure_fallback_context(replacement));
      // Bits whose value is not known are dropped to zero, and bits 15, 17 and 18 are cleared and
      // then marked as known. For example, value 0x6C001 with mask 0x0FFFF becomes value 0x04001
      // with mask 0x6FFFF.
      p.state_word.value = p.state_word.value & p.state_word.known_mask & ~0x68000u;
      p.state_word.known_mask |= 0x68000u;
      p.tasks.clear_slot_with_retirement(ActorTaskSlot::Primary, reset);
      p.selected_kind = OrdinaryType9SelectedRuntimeKind::InitializerFailureFallbackPublished;
      // Returned as an outcome and not as an error, since the plan is already spent and the person
      // has already changed.
      return OrdinaryType9GoToJobInitializerFailure{2, ActorTaskSlot::Primary, t.target_id};
    }
  }
  // The random generator is used nowhere before this call, so neither a failed preflight nor a
  // refused allocation advances it.
  const OrdinaryType9GoToJobConstructorEvidence constructor =
      gji::apply_go_to_job_task_transaction_parts(facts.entity_id, p.tasks, p.sub_a, t, random, reset);
  p.selected_kind = OrdinaryType9SelectedRuntimeKind::GoToJobPublished;
  const auto primary = p.tasks.task_in_slot(ActorTaskSlot::Primary);
  // The tasks have already been changed here, so a missing Primary cannot be reported as a
  // preflight error and stops the program.
  if (!primary) qel_core::fatal_stop("successful class-54 transaction publishes Primary");
  const auto* state = p.tasks.state_in_slot(ActorTaskSlot::Primary);
  const auto* walk = state != nullptr ? state->get_if<actor_task_dispatcher::ActorTaskRuntimeFamily::GoToJob>() : nullptr;
  if (walk == nullptr) qel_core::fatal_stop("successful class-54 transaction publishes Go-To-Job");
  OrdinaryType9RootGoToJobPublication publication;
  publication.task = *walk;
  // Read after the transaction, so the publication shows the drive as the commit left it. The
  // double dereference rests on the preflight, which rejects an unknown or absent drive.
  publication.sub_a = **p.sub_a.known_value();
  publication.context = replacement;
  publication.task_id = *primary;
  publication.actor_common_axis = preflighted.actor_common_axis;
  publication.entity_id = facts.entity_id;
  publication.target_id = t.target_id;
  publication.constructor = constructor;
  return publication;
}

}  // namespace

// Looks at the plan alone and needs no person. A missing behavior program is a fatal stop, as no
// input could cause it, while a plan that does not fit is an ordinary error.
std::expected<void, OrdinaryType9RootGoToJobPreflightError> preflight_root_go_to_job_plan(
    const OrdinaryType9RootReselectionPlan& plan) {
  if (entity_behavior::behavior_program(GO_TO_JOB_CLASS) == nullptr) {
    qel_core::fatal_stop("supported predecessor is statically audited");
  }
  if (!wander::root_selection_is_canonical(plan, GO_TO_JOB_CLASS,
                                           ordinary_type9_initial_selection::OrdinaryType9InitializerKind::GoToJob, 2)) {
    return gr_fail(ErrorKind::SelectionIsNotCanonicalGoToJob);
  }
  if (!wander::replacement_context_is_canonical(plan, GO_TO_JOB_CLASS)) {
    return gr_fail(ErrorKind::ReplacementContextIsNotCanonicalGoToJob);
  }
  return {};
}

// The order of the checks decides which error is reported: person and predecessor first, then
// axis, drive, plan and target. A person that has changed is therefore reported even when the plan
// is wrong too.
std::expected<OrdinaryType9PreflightedRootGoToJob, OrdinaryType9RootGoToJobPreflightError> preflight_root_go_to_job_parts(
    const OrdinaryType9RootWanderEntityFacts& facts, const entity::EntityTypeRuntimeMetadata& metadata,
    const OrdinaryType9RootReselectionPlan& plan, const ExpectedTaskVisits& visits,
    const entity_collision_state::CommonAxisDescriptor& expected_axis, const entity::SubAPropulsionRuntime& expected_sub_a,
    std::span<const go_to_job::GoToJobCandidateEvidence> evidence, OrdinaryType9RootPredecessorKind predecessor,
    const OrdinaryType9RootRunAwayPredecessorParts& parts) {
  if (auto shared = wander::preflight_root_predecessor_parts(facts, metadata, plan, visits, parts.common, predecessor);
      !shared) {
    return gr_shared(shared.error(), predecessor);
  }
  const auto* axis = parts.actor_common_axis.known_value();
  if (axis == nullptr) return gr_fail(ErrorKind::ActorCommonAxisUnresolved);
  if (*axis != expected_axis) {
    auto fail = gr_fail(ErrorKind::PredecessorActorCommonAxisChanged);
    fail.error().expected_axis = expected_axis;
    fail.error().actual_axis = *axis;
    return fail;
  }
  const auto* drive = parts.common.sub_a.known_value();
  if (drive == nullptr || !*drive || !ordinary_type9_root_run_away_application::same_sub_a(**drive, expected_sub_a)) {
    auto fail = gr_fail(ErrorKind::PredecessorSubAChanged);
    fail.error().expected_sub_a = expected_sub_a;
    // Left empty when the drive is unknown or absent, which tells that case apart from a drive
    // that is present but differs.
    if (drive != nullptr && *drive) fail.error().actual_sub_a = **drive;
    return fail;
  }
  if (auto p = preflight_root_go_to_job_plan(plan); !p) return std::unexpected(p.error());
  gji::OrdinaryType9GoToJobRequestWords words;
  words.owner_capability_bits = facts.capability_flags;
  words.sub_a = go_to_job::SubADescriptorWords::of(metadata);
  words.owner_id = facts.entity_id;
  // The packed word is split with its low half first: position_xy 0x00120034 gives 0x0034, then
  // 0x0012, followed by the separate z.
  words.position_raw = {static_cast<std::uint16_t>(facts.position_xy), static_cast<std::uint16_t>(facts.position_xy >> 16),
                        facts.position_z};
  words.entity_type = 9;
  words.topology = metadata.topology;
  // Reads the plan's candidates, so the commit may give their storage away only after this has
  // returned.
  auto transaction = gji::plan_ordinary_type9_go_to_job_task_transaction(words, plan.candidates, evidence,
                                                                          axis->strict_axis_limit_raw);
  if (!transaction) {
    auto fail = gr_fail(ErrorKind::TargetPlan);
    fail.error().target_plan = transaction.error();
    return fail;
  }
  return OrdinaryType9PreflightedRootGoToJob{std::move(*transaction), *axis};
}

OrdinaryType9RootGoToJobApplication apply_ordinary_type9_root_go_to_job_from_predecessor_parts(
    const OrdinaryType9RootWanderEntityFacts& facts, const entity::EntityTypeRuntimeMetadata& metadata,
    OrdinaryType9RootReselectionPlan plan, const ExpectedTaskVisits& visits,
    const entity_collision_state::CommonAxisDescriptor& expected_axis, const entity::SubAPropulsionRuntime& expected_sub_a,
    std::span<const go_to_job::GoToJobCandidateEvidence> evidence, OrdinaryType9RootPredecessorKind predecessor,
    OrdinaryType9RootRunAwayPredecessorParts parts, GoToJobAllocationCheck check,
    qel_formats::world_random::WorldRandom& random,
    std::vector<ordinary_type9_initial_selection::Candidate>* spent_candidates) {
  // The plan is passed as a const reference and moved only afterwards, so it is still complete on
  // the failure path below.
  auto preflighted = preflight_root_go_to_job_parts(facts, metadata, plan, visits, expected_axis, expected_sub_a, evidence,
                                                    predecessor, parts);
  if (!preflighted) return gr_failed(std::move(plan), preflighted.error());
  return gr_commit(facts, std::move(plan), *preflighted, parts, check, random, spent_candidates);
}

OrdinaryType9RootGoToJobApplication apply_ordinary_type9_root_go_to_job_from_predecessor(
    entity::Entity& person, const entity::EntityTypeRuntimeMetadata& metadata, OrdinaryType9RootReselectionPlan plan,
    const ExpectedTaskVisits& visits, const entity_collision_state::CommonAxisDescriptor& expected_axis,
    const entity::SubAPropulsionRuntime& expected_sub_a, std::span<const go_to_job::GoToJobCandidateEvidence> evidence,
    OrdinaryType9RootPredecessorKind predecessor, qel_formats::world_random::WorldRandom& random,
    std::vector<ordinary_type9_initial_selection::Candidate>* spent_candidates) {
  const auto* context = person.behavior_context.known_value();
  // A null pointer means the context is not known, while a pointer to an empty value means it is
  // known to be absent. Each has its own error.
  if (context != nullptr && !*context) return gr_failed(std::move(plan), gr_fail(ErrorKind::CurrentContextAbsent).error());
  if (context == nullptr) return gr_failed(std::move(plan), gr_fail(ErrorKind::CurrentContextUnresolved).error());
  if (!person.type9_selected_runtime_kind || !person.type9_pending_initial_selection) {
    return gr_failed(std::move(plan), gr_fail(ErrorKind::SelectedComponentRuntimeUnavailable).error());
  }
  const auto* drive = person.propulsion_runtime.known_value();
  // An unknown or absent drive is named here as unavailable. Through the parts entry the same
  // state is reported as PredecessorSubAChanged.
  if (drive == nullptr || !*drive) return gr_failed(std::move(plan), gr_fail(ErrorKind::SubARuntimeUnavailable).error());
  // Passes a null allocation check, so this entry never returns an initializer failure.
  return apply_ordinary_type9_root_go_to_job_from_predecessor_parts(
      OrdinaryType9RootWanderEntityFacts::from_entity(person), metadata, std::move(plan), visits, expected_axis,
      expected_sub_a, evidence, predecessor, OrdinaryType9RootRunAwayPredecessorParts::of(person), nullptr, random,
      spent_candidates);
}

}  // namespace qel_game::ordinary_type9_root_go_to_job_application
