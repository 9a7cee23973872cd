/*
 * Declares the results, errors and entry points of the change to Go To Job. Results are nested:
 * the outer expected says whether the preflight passed, and the variant inside it says whether the
 * walk was published or its allocation refused. A caller must look at both levels, because a
 * refusal arrives as a success of the outer one. The expected axis and drive given to the entries
 * are compared with the live ones before anything is planned.
 */
#pragma once

// A person's root task becomes Go To Job: the plan of a root transition is
// checked against the person and its predecessor (nothing changes unless
// every check passes), the walk to the nearest job is planned from the
// entities the reselection saw joined with their job words, and the walk is
// committed as the person's one task.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <variant>

#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_go_to_job_initializer.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_root_run_away_application.hpp"

namespace qel_game::ordinary_type9_root_go_to_job_application {

using ordinary_type9_go_to_job_initializer::OrdinaryType9GoToJobConstructorEvidence;
using ordinary_type9_go_to_job_initializer::OrdinaryType9GoToJobTaskPlanError;
using ordinary_type9_go_to_job_initializer::OrdinaryType9GoToJobTaskTransaction;
using ordinary_type9_root_run_away_application::OrdinaryType9RootRunAwayPredecessorParts;
using ordinary_type9_root_wander_application::ExpectedTaskVisits;
using ordinary_type9_root_wander_application::OrdinaryType9RootPredecessorKind;
using ordinary_type9_root_wander_application::OrdinaryType9RootReselectionPlan;
using ordinary_type9_root_wander_application::OrdinaryType9RootWanderEntityFacts;

// The values up to UnsupportedSelectedComponentKind must keep the numbers they have in the Wander
// enum, since shared errors are converted by a plain cast. New kinds of this application belong
// after it.
enum class OrdinaryType9RootGoToJobPreflightErrorKind : std::uint8_t {
  EntityInactive,
  MetadataNotExact,
  ActorAnimationRuntimeUnavailable,
  EntityTypeMismatch,
  ModelSlotsMismatch,
  ActiveModelMismatch,
  ActiveModelSlotUnresolvedOrDying,
  PendingInitialSelectionStillPresent,
  DeathComponentCustodyPresent,
  OwnerSnapshotChanged,
  CurrentContextUnresolved,
  CurrentContextAbsent,
  CurrentContextChanged,
  SelectedComponentRuntimeUnavailable,
  UnsupportedSelectedComponentKind,
  // From here on, shared errors are mapped by name. One shared context mismatch becomes one of
  // these according to the predecessor the caller named, for example the Wander kind for a Wander
  // predecessor.
  PredecessorContextDoesNotMatchGoToJob,
  PredecessorContextDoesNotMatchWander,
  PredecessorContextDoesNotMatchAttractAttention,
  PredecessorContextDoesNotMatchRunAway,
  PredecessorTaskVisitsChanged,
  PredecessorTaskGraphMismatch,
  // Unresolved means there is no known axis to compare; the next kind means there is one and it
  // differs from the expected descriptor.
  ActorCommonAxisUnresolved,
  PredecessorActorCommonAxisChanged,
  SubARuntimeUnavailable,
  PredecessorSubAChanged,
  // This kind and the next come from the plan alone and can be had without a person through
  // preflight_root_go_to_job_plan.
  SelectionIsNotCanonicalGoToJob,
  ReplacementContextIsNotCanonicalGoToJob,
  // The last check of the preflight: person, predecessor and plan all passed, but the walk could
  // not be planned. The reason is in target_plan.
  TargetPlan,
};

// One error shape for every check, with kind telling which of the other fields carry detail.
struct OrdinaryType9RootGoToJobPreflightError {
  OrdinaryType9RootGoToJobPreflightErrorKind kind = OrdinaryType9RootGoToJobPreflightErrorKind::EntityInactive;
  // Filled when a check shared with Wander failed; otherwise it keeps its default value and means
  // nothing.
  ordinary_type9_root_wander_application::OrdinaryType9RootWanderPreflightError shared{};
  // Both are set when the axis changed, so the two descriptors can be compared.
  std::optional<entity_collision_state::CommonAxisDescriptor> expected_axis, actual_axis;
  // The expected drive is set whenever the drive check fails, the actual one only if a drive was
  // there to read.
  std::optional<entity::SubAPropulsionRuntime> expected_sub_a, actual_sub_a;
  std::optional<OrdinaryType9GoToJobTaskPlanError> target_plan;
  friend bool operator==(const OrdinaryType9RootGoToJobPreflightError&, const OrdinaryType9RootGoToJobPreflightError&) = default;
};

struct OrdinaryType9RootGoToJobApplicationFailure {
  // The caller's own plan, moved back unchanged so that it can be used again.
  OrdinaryType9RootReselectionPlan plan;
  OrdinaryType9RootGoToJobPreflightError error;
};

// What the commit published.
struct OrdinaryType9RootGoToJobPublication {
  // A copy of the state found in the Primary slot after the commit, not a link to the running
  // task.
  GoToJobTaskState task{};
  entity::SubAPropulsionRuntime sub_a{};
  entity_behavior::BehaviorContextRuntime context;
  actor_task_owner::ActorTaskId task_id = 0;
  entity_collision_state::CommonAxisDescriptor actor_common_axis{};
  std::uint32_t entity_id = 0;
  // The entity the planner chose, taken from the transaction. The refusal outcome reports it as
  // well.
  std::uint32_t target_id = 0;
  OrdinaryType9GoToJobConstructorEvidence constructor{};
};
// The allocation was refused: the person runs no task at all.
struct OrdinaryType9GoToJobInitializerFailure {
  // Counts from zero: the first and second actions had already passed, and the final one was
  // refused.
  std::uint8_t action_index = 2;
  actor_task_owner::ActorTaskSlot slot = actor_task_owner::ActorTaskSlot::Primary;
  std::uint32_t target_id = 0;
  friend constexpr bool operator==(const OrdinaryType9GoToJobInitializerFailure&,
                                   const OrdinaryType9GoToJobInitializerFailure&) = default;
};
using OrdinaryType9RootGoToJobOutcome = std::variant<OrdinaryType9RootGoToJobPublication, OrdinaryType9GoToJobInitializerFailure>;
using OrdinaryType9RootGoToJobApplication =
    std::expected<OrdinaryType9RootGoToJobOutcome, OrdinaryType9RootGoToJobApplicationFailure>;

// Asked with the final action before the walk is installed; true refuses.
using GoToJobAllocationCheck = bool (*)(const go_to_job::Publish& action);

// The checked transaction and the axis pair it was planned with.
struct OrdinaryType9PreflightedRootGoToJob {
  // Holds for the state it was planned from, so it should be committed before the person, drive or
  // candidates change.
  OrdinaryType9GoToJobTaskTransaction transaction;
  entity_collision_state::CommonAxisDescriptor actor_common_axis{};
};

std::expected<void, OrdinaryType9RootGoToJobPreflightError> preflight_root_go_to_job_plan(
    const OrdinaryType9RootReselectionPlan& plan);
// Takes its inputs as const and no random generator, and returns the transaction for the commit to
// install.
std::expected<OrdinaryType9PreflightedRootGoToJob, OrdinaryType9RootGoToJobPreflightError> preflight_root_go_to_job_parts(
    const OrdinaryType9RootWanderEntityFacts& facts, const entity::EntityTypeRuntimeMetadata& metadata,
    const OrdinaryType9RootReselectionPlan& plan, const ExpectedTaskVisits& visits,
    const entity_collision_state::CommonAxisDescriptor& expected_axis, const entity::SubAPropulsionRuntime& expected_sub_a,
    std::span<const go_to_job::GoToJobCandidateEvidence> evidence, OrdinaryType9RootPredecessorKind predecessor,
    const OrdinaryType9RootRunAwayPredecessorParts& parts);

// Builds the facts and parts from the entity and uses no allocation check, so a success holds a
// publication.
OrdinaryType9RootGoToJobApplication apply_ordinary_type9_root_go_to_job_from_predecessor(
    entity::Entity& person, const entity::EntityTypeRuntimeMetadata& metadata, OrdinaryType9RootReselectionPlan plan,
    const ExpectedTaskVisits& visits, const entity_collision_state::CommonAxisDescriptor& expected_axis,
    const entity::SubAPropulsionRuntime& expected_sub_a, std::span<const go_to_job::GoToJobCandidateEvidence> evidence,
    OrdinaryType9RootPredecessorKind predecessor, qel_formats::world_random::WorldRandom& random,
    std::vector<ordinary_type9_initial_selection::Candidate>* spent_candidates = nullptr);

// For callers that hold the parts themselves or want to be able to refuse the allocation; check
// may be null. If spent_candidates is given, it receives the emptied candidate list once the
// preflight has passed, even if the allocation is then refused, and is left alone when the
// preflight fails.
OrdinaryType9RootGoToJobApplication apply_ordinary_type9_root_go_to_job_from_predecessor_parts(
    const OrdinaryType9RootWanderEntityFacts& facts, const entity::EntityTypeRuntimeMetadata& metadata,
    OrdinaryType9RootReselectionPlan plan, const ExpectedTaskVisits& visits,
    const entity_collision_state::CommonAxisDescriptor& expected_axis, const entity::SubAPropulsionRuntime& expected_sub_a,
    std::span<const go_to_job::GoToJobCandidateEvidence> evidence, OrdinaryType9RootPredecessorKind predecessor,
    OrdinaryType9RootRunAwayPredecessorParts parts, GoToJobAllocationCheck check,
    qel_formats::world_random::WorldRandom& random,
    std::vector<ordinary_type9_initial_selection::Candidate>* spent_candidates = nullptr);

}  // namespace qel_game::ordinary_type9_root_go_to_job_application
