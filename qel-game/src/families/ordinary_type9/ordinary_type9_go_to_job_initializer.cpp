/*
 * Turns a person's choice to go to its job into a checked task transaction, and applies that
 * transaction to the person. The preflight first checks the chosen program and the person, then
 * joins the candidates seen by the choice with later evidence about them and has the setup planner
 * pick a target. Failures up to that point are returned as errors and leave the person unchanged;
 * broken internal rules stop the program. Applying comes last and works on the person's tasks and
 * propulsion with the world's random generator.
 */
#include "qel_game/families/ordinary_type9/ordinary_type9_go_to_job_initializer.hpp"

#include "qel_core/fatal.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_units.hpp"
#include "qel_game/families/ordinary_type9/person_record.hpp"

namespace qel_game::ordinary_type9_go_to_job_initializer {

namespace {

using PlanKind = OrdinaryType9GoToJobTaskPlanErrorKind;
using PreflightKind = OrdinaryType9SelectedGoToJobPreflightErrorKind;
// Index of the one behaviour program this initializer accepts; the preflight compares the chosen
// program with it.
constexpr std::uint32_t GO_TO_JOB_CLASS = 54;

// Fills in the kind only. Callers keep the result in a variable and add the counts or ids that
// belong to that kind before returning it.
std::unexpected<OrdinaryType9GoToJobTaskPlanError> gji_fail(PlanKind kind) {
  OrdinaryType9GoToJobTaskPlanError e;
  e.kind = kind;
  return std::unexpected(e);
}

// Every bit the choice knew is known to the evidence, with the same value.
bool refines(std::uint32_t value, std::uint32_t mask, const entity_collision_state::RetailStateWord& evidence) {
  // The first test asks that no bit known to the choice is unknown now, the second that those bits
  // agree. With mask 0x0F and value 0x05, fully known evidence 0x35 passes, since they differ only
  // in 0x30, while 0x34 fails on bit 0. A mask of 0 passes with any evidence.
  return (mask & ~evidence.known_mask) == 0 && ((value ^ evidence.value) & mask) == 0;
}

}  // namespace

OrdinaryType9GoToJobRequestWords OrdinaryType9GoToJobRequestWords::of(const entity::Entity& person,
                                                                      const entity::EntityTypeRuntimeMetadata& metadata) {
  OrdinaryType9GoToJobRequestWords r;
  // Tag 0 marks the capability bits as resolved, the same meaning a zero tag has for candidates in
  // the planning below.
  r.owner_capability_tag = 0;
  r.owner_capability_bits = person.capability_flags;
  r.sub_a = go_to_job::SubADescriptorWords::of(metadata);
  r.owner_id = person.id;
  r.position_raw = {ordinary_type9_units::raw_coordinate_word(person.position[0]),
                    ordinary_type9_units::raw_coordinate_word(person.position[1]),
                    ordinary_type9_units::raw_coordinate_word(person.position[2])};
  // The cast drops anything above sixteen bits; the preflight stops on such a type before it calls
  // this.
  r.entity_type = static_cast<std::uint16_t>(person.entity_type);
  r.topology = metadata.topology;
  return r;
}

// Builds evidence from the choice's own candidates, one for one and in order, so the count, id and
// state checks of the planner hold by construction. The capacity tag, count and limit are not set
// here and keep their defaults.
std::vector<GoToJobCandidateEvidence> evidence_of_candidates(std::span<const Candidate> candidates) {
  std::vector<GoToJobCandidateEvidence> evidence;
  evidence.reserve(candidates.size());
  for (const Candidate& c : candidates) {
    GoToJobCandidateEvidence e;
    e.capability_tag = c.marker;
    e.capability_bits = c.type_flag_word;
    e.id = c.id;
    e.state = {c.state_word, c.state_mask};
    evidence.push_back(e);
  }
  return evidence;
}

// The result views storage, so it is valid only while storage lives and is not refilled. Storage
// is cleared first, so candidates must not be a view of it.
std::span<const Candidate> go_to_job_screened_candidates(std::span<const Candidate> candidates,
                                                         const go_to_job::RawJobPosition& owner, std::int32_t box_radius,
                                                         std::vector<Candidate>& storage) {
  storage.clear();
  for (const Candidate& c : candidates) {
    // The low half of the packed word is the first coordinate and the high half the second:
    // 0x3E404E80 unpacks to 0x4E80 and 0x3E40.
    const go_to_job::RawJobPosition at{static_cast<std::uint16_t>(c.position_xy),
                                       static_cast<std::uint16_t>(c.position_xy >> 16), c.position_z};
    // Drops a candidate only when its state is fully known, its marker is 0 and it lies outside
    // the box. One that is not fully known is kept even when far away, so the planner still gets
    // to judge it.
    if (c.state_mask != 0xFFFF'FFFFu || c.marker != 0 || job_nearby::inside_job_box(owner, box_radius, at)) {
      storage.push_back(c);
    }
  }
  return storage;
}

std::expected<OrdinaryType9GoToJobTaskTransaction, OrdinaryType9GoToJobTaskPlanError>
plan_ordinary_type9_go_to_job_task_transaction(const OrdinaryType9GoToJobRequestWords& request,
                                               std::span<const Candidate> guard_candidates,
                                               std::span<const GoToJobCandidateEvidence> evidence,
                                               std::int32_t box_radius) {
  // Both lists are walked by one index below, so unequal lengths must be refused before the loop.
  if (guard_candidates.size() != evidence.size()) {
    auto fail = gji_fail(PlanKind::CandidateEvidenceCountMismatch);
    fail.error().expected = guard_candidates.size();
    fail.error().actual = evidence.size();
    return fail;
  }
  // Every walk's start joins its lists here: the storage stays from one
  // start to the next (the plan keeps nothing of the list).
  static thread_local std::vector<go_to_job::GoToJobCandidate> joined;
  // Clearing keeps the vector's capacity, so later starts on this thread seldom need to allocate.
  joined.clear();
  joined.reserve(guard_candidates.size());
  for (std::size_t i = 0; i < guard_candidates.size(); ++i) {
    const Candidate& g = guard_candidates[i];
    const GoToJobCandidateEvidence& e = evidence[i];
    // Equal lengths do not prove equal order; the ids must match place by place, or one person's
    // evidence would be joined to another's position.
    if (g.id != e.id) {
      auto fail = gji_fail(PlanKind::CandidateEvidenceOrderMismatch);
      fail.error().expected = i;
      fail.error().expected_id = g.id;
      fail.error().actual_id = e.id;
      return fail;
    }
    if (!refines(g.state_word, g.state_mask, e.state)) {
      auto fail = gji_fail(PlanKind::CandidateStateEvidenceDoesNotRefineSelection);
      fail.error().id = g.id;
      return fail;
    }
    // Only the lowest marker bit counts here. With it clear, the evidence must be resolved too and
    // carry the same flag word; with it set, the choice knew no flags to compare, and the evidence
    // is passed on as it is.
    const bool guard_resolved = (g.marker & 1u) == 0;
    if (guard_resolved && (e.capability_tag != 0 || e.capability_bits != g.type_flag_word)) {
      auto fail = gji_fail(PlanKind::CandidateCapabilityEvidenceDoesNotRefineSelection);
      fail.error().id = g.id;
      return fail;
    }
    // Capability, capacity and state come from the evidence, the position from the choice.
    joined.push_back({e.capability_tag, e.capability_bits, e.capacity_tag, e.count, e.limit, e.id, e.state,
                      {static_cast<std::uint16_t>(g.position_xy), static_cast<std::uint16_t>(g.position_xy >> 16),
                       g.position_z}});
  }
  go_to_job::GoToJobSetupRequest setup;
  setup.candidates = joined;
  setup.owner_capability_tag = request.owner_capability_tag;
  setup.owner_capability_bits = request.owner_capability_bits;
  setup.sub_a = request.sub_a;
  setup.owner_id = request.owner_id;
  setup.owner_position_raw = request.position_raw;
  setup.owner_entity_type = request.entity_type;
  setup.topology = request.topology;
  setup.box_radius = box_radius;
  auto plan = go_to_job::plan_go_to_job_setup(setup);
  if (!plan) {
    auto fail = gji_fail(PlanKind::Setup);
    fail.error().setup = plan.error();
    return fail;
  }
  // No target and a target of 0 are separate errors, so a transaction that is returned names a
  // nonzero target.
  if (!plan->target) return gji_fail(PlanKind::SelectedTargetUnavailable);
  if (*plan->target == 0) return gji_fail(PlanKind::SelectedTargetIsZero);
  // Copied out first because the braces below are evaluated left to right, and the plan has been
  // moved from by the time the target is read.
  const std::uint32_t target = *plan->target;
  return OrdinaryType9GoToJobTaskTransaction{request, std::move(*plan), target};
}

std::expected<OrdinaryType9PreflightedGoToJob, OrdinaryType9SelectedGoToJobPreflightError> preflight_selected_go_to_job(
    const entity::Entity& person, const ordinary_type9_initial_selection::OrdinaryType9InitialSelection& selection,
    const entity::EntityTypeRuntimeMetadata& metadata, std::span<const GoToJobCandidateEvidence> evidence) {
  OrdinaryType9SelectedGoToJobPreflightError error;
  const entity_behavior::BehaviorProgram* canonical = entity_behavior::behavior_program(GO_TO_JOB_CLASS);
  const entity_behavior::BehaviorProgram* chosen = selection.selected.selection.program;
  // Programs are compared by value, so an equal copy at another address is accepted. A mismatch
  // returns the error with its default kind.
  if (canonical == nullptr || chosen == nullptr || !(*chosen == *canonical) ||
      selection.kind != ordinary_type9_initial_selection::OrdinaryType9InitializerKind::GoToJob) {
    return std::unexpected(error);
  }
  auto common = ordinary_type9_selected_initializer::preflight_fresh_level1_type9_selected_initializer(
      person, selection, metadata);
  if (!common) {
    error.kind = PreflightKind::EntityPreflight;
    error.entity = common.error();
    return std::unexpected(error);
  }
  if (person.entity_type > 0xFFFF) qel_core::fatal_stop("exact fresh-Level-1 Type-9 entity type fits u16");
  if (!metadata.initializer) qel_core::fatal_stop("common exact-metadata preflight retained the Type-9 initializer");
  // The box radius is the type's raw dword reinterpreted as signed.
  const auto radius = static_cast<std::int32_t>(metadata.initializer->raw_dword_at_0xc8);
  auto transaction = plan_ordinary_type9_go_to_job_task_transaction(
      OrdinaryType9GoToJobRequestWords::of(person, metadata), selection.candidates, evidence, radius);
  // The cast below maps by position: plan kind 0 becomes preflight kind 2, kind 1 becomes 3, and
  // so on. Reordering either enum, or adding a kind to just one, would silently rename the errors.
  if (!transaction) {
    // The task plan's errors under the names of the selected receipt.
    error.kind = static_cast<PreflightKind>(static_cast<std::uint8_t>(transaction.error().kind) + 2);
    error.plan = transaction.error();
    return std::unexpected(error);
  }
  return OrdinaryType9PreflightedGoToJob{std::move(*common), std::move(*transaction)};
}

// Stops unless the propulsion is known and present and the person is the owner named by both the
// request and the plan. The two ids are checked separately because the plan carries its own copy.
void check_transaction_custody(std::uint32_t person_id,
                               const entity_collision_state::RetailOptional<entity::SubAPropulsionRuntime>& sub_a,
                               const OrdinaryType9GoToJobTaskTransaction& transaction) {
  const auto* drive = sub_a.known_value();
  if (drive == nullptr || !*drive) {
    qel_core::fatal_stop("internal error: entered unreachable code: class-54 preflight retained live Type-9 Sub-A custody");
  }
  if (person_id != transaction.request.owner_id) {
    qel_core::fatal_stop("class-54 preflight retained matching split runtime custody");
  }
  if (person_id != transaction.plan.owner_id) {
    qel_core::fatal_stop("internal error: entered unreachable code: class-54 task plan and bound runtime share one entity owner");
  }
}

// Hands over the person's parts one by one with an observer that ignores retired tasks. The
// generator is passed by reference, so draws made while applying advance the caller's sequence.
OrdinaryType9GoToJobConstructorEvidence apply_ordinary_type9_go_to_job_task_transaction(
    entity::Entity& person, const OrdinaryType9GoToJobTaskTransaction& transaction,
    qel_formats::world_random::WorldRandom& random) {
  return apply_go_to_job_task_transaction_parts(person.id, person.actor_tasks, person.propulsion_runtime, transaction,
                                                random, actor_task_owner::NoRetirementObserver{});
}

}  // namespace qel_game::ordinary_type9_go_to_job_initializer
