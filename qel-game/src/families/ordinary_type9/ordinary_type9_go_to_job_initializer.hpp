#pragma once

// A person's Go To Job task transaction: the nearby entities the person's
// choice saw, joined with their job words, give the nearest job; the
// transaction then installs the walk to it. A fresh person whose first
// behaviour is Go To Job takes it here, as does a root application.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/families/ordinary_type9/go_to_job.hpp"
#include "qel_game/families/ordinary_type9/intro2_type9.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_selected_initializer.hpp"

namespace qel_game::ordinary_type9_go_to_job_initializer {

using go_to_job::GoToJobCandidateEvidence;
using intro2_type9::Candidate;

// The person's words of a set-up request.
struct OrdinaryType9GoToJobRequestWords {
  std::uint32_t owner_capability_tag = 0;
  std::uint32_t owner_capability_bits = 0;
  go_to_job::SubADescriptorWords sub_a{};
  std::uint32_t owner_id = 0;
  go_to_job::RawJobPosition position_raw{};
  std::uint16_t entity_type = 0;
  entity_collision_state::RetailRuntimeValue<entity_collision_state::CommonMoverComponentTopology> topology;

  // The person's own words: its capability word, its raw position from its
  // floats, and its type's Sub-A descriptor and topology.
  static OrdinaryType9GoToJobRequestWords of(const entity::Entity& person,
                                             const entity::EntityTypeRuntimeMetadata& metadata);
  friend bool operator==(const OrdinaryType9GoToJobRequestWords&, const OrdinaryType9GoToJobRequestWords&) = default;
};

struct OrdinaryType9GoToJobTaskTransaction {
  OrdinaryType9GoToJobRequestWords request{};
  go_to_job::GoToJobSetupPlan plan{};
  std::uint32_t target_id = 0;
  friend bool operator==(const OrdinaryType9GoToJobTaskTransaction&, const OrdinaryType9GoToJobTaskTransaction&) = default;
};

struct OrdinaryType9GoToJobConstructorEvidence {
  std::uint16_t random_sample_low16 = 0;
  std::int32_t sub_a_target_speed_raw = 0;
  friend constexpr bool operator==(const OrdinaryType9GoToJobConstructorEvidence&,
                                   const OrdinaryType9GoToJobConstructorEvidence&) = default;
};
struct OrdinaryType9GoToJobTargetEvidence {
  std::uint32_t target_id = 0;
  friend constexpr bool operator==(const OrdinaryType9GoToJobTargetEvidence&,
                                   const OrdinaryType9GoToJobTargetEvidence&) = default;
};

enum class OrdinaryType9GoToJobTaskPlanErrorKind : std::uint8_t {
  CandidateEvidenceCountMismatch,
  CandidateEvidenceOrderMismatch,
  CandidateStateEvidenceDoesNotRefineSelection,
  CandidateCapabilityEvidenceDoesNotRefineSelection,
  Setup,
  SelectedTargetUnavailable,
  SelectedTargetIsZero,
};
struct OrdinaryType9GoToJobTaskPlanError {
  OrdinaryType9GoToJobTaskPlanErrorKind kind = OrdinaryType9GoToJobTaskPlanErrorKind::CandidateEvidenceCountMismatch;
  std::uint64_t expected = 0;  // the count of guard candidates, or the index of the mismatch
  std::uint64_t actual = 0;    // the count of evidence records
  std::uint32_t expected_id = 0, actual_id = 0;
  std::uint32_t id = 0;  // the candidate whose evidence does not refine
  std::optional<go_to_job::GoToJobSetupError> setup;
  friend constexpr bool operator==(const OrdinaryType9GoToJobTaskPlanError&,
                                   const OrdinaryType9GoToJobTaskPlanError&) = default;
};

// Joins the guard candidates with their evidence (same length, same ids in
// the same order, evidence that refines what the choice saw) and plans the
// walk to the nearest job; no job, or a job numbered 0, is an error.
std::expected<OrdinaryType9GoToJobTaskTransaction, OrdinaryType9GoToJobTaskPlanError>
plan_ordinary_type9_go_to_job_task_transaction(const OrdinaryType9GoToJobRequestWords& request,
                                               std::span<const Candidate> guard_candidates,
                                               std::span<const GoToJobCandidateEvidence> evidence,
                                               std::int32_t box_radius);

// The job words of each entity the person's choice saw, as far as a
// candidate record holds them: its capability word and state, no places.
std::vector<GoToJobCandidateEvidence> evidence_of_candidates(std::span<const Candidate> candidates);

// The candidates a Go To Job plan of the box of `box_radius` around `owner`
// may stop at or walk to, in their order, in `storage`: each whose state word
// is not wholly known or whose capability marker is set, and each inside the
// box. Each other candidate, with the evidence made from it, refines the
// choice and is passed over by the plan, so the plan over these candidates
// and their evidence is the plan over all of them.
std::span<const Candidate> go_to_job_screened_candidates(std::span<const Candidate> candidates,
                                                         const go_to_job::RawJobPosition& owner, std::int32_t box_radius,
                                                         std::vector<Candidate>& storage);

// Selected Go To Job: the choice is the canonical class-54 initializer, the
// person passes the common fresh-person preflight, and its transaction plans.
enum class OrdinaryType9SelectedGoToJobPreflightErrorKind : std::uint8_t {
  SelectedInitializerNotCanonicalGoToJob,
  EntityPreflight,
  CandidateEvidenceCountMismatch,
  CandidateEvidenceOrderMismatch,
  CandidateStateEvidenceDoesNotRefineReceipt,
  CandidateCapabilityEvidenceDoesNotRefineReceipt,
  Setup,
  SelectedReceiptTargetUnavailable,
  SelectedReceiptTargetIsZero,
};
struct OrdinaryType9SelectedGoToJobPreflightError {
  OrdinaryType9SelectedGoToJobPreflightErrorKind kind =
      OrdinaryType9SelectedGoToJobPreflightErrorKind::SelectedInitializerNotCanonicalGoToJob;
  std::optional<ordinary_type9_selected_initializer::PreflightError> entity;
  std::optional<OrdinaryType9GoToJobTaskPlanError> plan;  // the last seven, as the task plan named them
  friend constexpr bool operator==(const OrdinaryType9SelectedGoToJobPreflightError&,
                                   const OrdinaryType9SelectedGoToJobPreflightError&) = default;
};

struct OrdinaryType9PreflightedGoToJob {
  ordinary_type9_selected_initializer::OrdinaryType9SelectedInitializerPreflight common;
  OrdinaryType9GoToJobTaskTransaction transaction;
};

std::expected<OrdinaryType9PreflightedGoToJob, OrdinaryType9SelectedGoToJobPreflightError> preflight_selected_go_to_job(
    const entity::Entity& person, const ordinary_type9_initial_selection::OrdinaryType9InitialSelection& selection,
    const entity::EntityTypeRuntimeMetadata& metadata, std::span<const GoToJobCandidateEvidence> evidence);

// Installs the transaction on the person's own tasks: Secondary and Tertiary
// retired, one draw, the Sub-A speed, the walk in Primary. Every broken
// condition is a fatal stop.
OrdinaryType9GoToJobConstructorEvidence apply_ordinary_type9_go_to_job_task_transaction(
    entity::Entity& person, const OrdinaryType9GoToJobTaskTransaction& transaction,
    qel_formats::world_random::WorldRandom& random);

// The checks and the install on the person's parts, for the root
// application: `tasks` and `sub_a` are the person's own.
template <class Observer>
OrdinaryType9GoToJobConstructorEvidence apply_go_to_job_task_transaction_parts(
    std::uint32_t person_id, entity::ActorTasks& tasks,
    entity_collision_state::RetailOptional<entity::SubAPropulsionRuntime>& sub_a,
    const OrdinaryType9GoToJobTaskTransaction& transaction, qel_formats::world_random::WorldRandom& random,
    Observer retire);

void check_transaction_custody(std::uint32_t person_id,
                               const entity_collision_state::RetailOptional<entity::SubAPropulsionRuntime>& sub_a,
                               const OrdinaryType9GoToJobTaskTransaction& transaction);

template <class Observer>
OrdinaryType9GoToJobConstructorEvidence apply_go_to_job_task_transaction_parts(
    std::uint32_t person_id, entity::ActorTasks& tasks,
    entity_collision_state::RetailOptional<entity::SubAPropulsionRuntime>& sub_a,
    const OrdinaryType9GoToJobTaskTransaction& transaction, qel_formats::world_random::WorldRandom& random,
    Observer retire) {
  check_transaction_custody(person_id, sub_a, transaction);
  const go_to_job::GoToJobConstructorEffects effects =
      go_to_job::commit_go_to_job_plan(transaction.plan, tasks, random, **sub_a.known_value(), retire);
  return {effects.random_sample_low16, effects.sub_a_target_speed_raw};
}

}  // namespace qel_game::ordinary_type9_go_to_job_initializer
