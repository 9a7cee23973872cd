/*
 * Turns a person's root-task owner into a record and a sidecar, builds an owner from such a pair,
 * and puts an owner back into the scheduler. The record's kind and the sidecar's shape both come
 * from the owner's family, and the rebuild checks one against the other before it moves anything
 * out of the record. Owners and records are passed by value and moved along, so a refusal carries
 * the record or owner back in its failure and the caller loses nothing. No state is kept between
 * calls: the caller holds both halves and supplies the lease for the rebuild.
 */
#include "qel_game/families/main_base_abort/ordinary_type9_selected_restore.hpp"

#include <utility>

#include "qel_core/fatal.hpp"

namespace qel_game::main_base_abort_production {

using SelectedFamily = sched::SpecializedActorTaskFamily;
using SelectedRecord = OrdinaryType9InitialProductionRecord;
using SelectedShape = OrdinaryType9SelectedSidecar::Shape;
using SelectedType9Owner = sched::OrdinaryType9SelectedProductionOwner;
using SelectedFailure = OrdinaryType9SelectedRestoreFailure;
using SelectedDiagnostic = MainBaseAbortProductionDiagnostic;

namespace {


// The kind of record each sidecar shape pairs with, and whether the
// record's route must be present (none: not looked at).
struct SelectedRow {
  std::uint32_t kind = SelectedRecord::ATTRACT_ATTENTION;
  std::optional<bool> link{};
};

// Attract Attention leaves the switch and shares the final return, whose empty link means that a
// route is accepted whether present or not.
SelectedRow selected_row_of(SelectedShape shape) {
  switch (shape) {
    case SelectedShape::RunAway:
      return {SelectedRecord::RUN_AWAY, false};
    case SelectedShape::GoToJob:
      return {SelectedRecord::GO_TO_JOB, false};
    case SelectedShape::Wander:
      return {SelectedRecord::WANDER, true};
    case SelectedShape::AttractAttention:
      break;
  }
  return {SelectedRecord::ATTRACT_ATTENTION, std::nullopt};
}

// Attract Attention is the loose case: a record of kind 9 pairs with it, while EMPTY and the three
// other named kinds do not. The other shapes need their exact kind.
bool selected_pairs(const SelectedRow& row, const SelectedRecord& record) {
  if (row.kind == SelectedRecord::ATTRACT_ATTENTION) {
    // Any record but an empty one, and none of the other shapes' kinds.
    if (record.kind == SelectedRecord::EMPTY || record.kind == SelectedRecord::RUN_AWAY || record.kind == SelectedRecord::GO_TO_JOB ||
        record.kind == SelectedRecord::WANDER) {
      return false;
    }
  } else if (record.kind != row.kind) {
    return false;
  }
  // With a required value the presence of the route must equal it: a Go To Job record with a route
  // compares true with false and is refused, and so is a Wander record without one.
  return !row.link || record.link.has_value() == *row.link;
}

// The record kind of each selected family.
std::uint32_t selected_kind_of(SelectedFamily family) {
  // The default covers Attract Attention and would also take in any unrelated family, so callers
  // must pass one of the four selected families.
  switch (family) {
    case SelectedFamily::OrdinaryType9RunAway:
      return SelectedRecord::RUN_AWAY;
    case SelectedFamily::OrdinaryType9GoToJob:
      return SelectedRecord::GO_TO_JOB;
    case SelectedFamily::OrdinaryType9Wander:
      return SelectedRecord::WANDER;
    default:
      return SelectedRecord::ATTRACT_ATTENTION;
  }
}

// Moves the graph and the route out of the record, which is therefore spent afterwards; the
// pairing must have been checked before. The person and the identity word come from the record,
// the lease from the caller, and fields not set here keep their defaults.
template <class Owner>
Owner rebuilt_selected(std::uint64_t lease, SelectedRecord& record) {
  Owner owner{};
  owner.frame_token = lease;
  owner.entity_id = record.entity_id;
  owner.lease_word = record.lease_word;
  owner.settle_outer_tail();
  owner.authority = std::move(record.graph);
  owner.target_route = std::move(record.link);
  return owner;
}

// An owner holds one family's record, so at most one of these tests succeeds and their order does
// not matter. Any other family stops the program.
SelectedType9Owner::Record selected_record_of(sched::SpecializedActorTaskOwner owner) {
  if (auto* r = owner.get_if<SelectedFamily::OrdinaryType9AttractAttention>()) return std::move(*r);
  if (auto* r = owner.get_if<SelectedFamily::OrdinaryType9GoToJob>()) return std::move(*r);
  if (auto* r = owner.get_if<SelectedFamily::OrdinaryType9RunAway>()) return std::move(*r);
  if (auto* r = owner.get_if<SelectedFamily::OrdinaryType9Wander>()) return std::move(*r);
  qel_core::fatal_stop("a selected person's owner is of one of the four root-task families");
}

}  // namespace

OrdinaryType9SelectedSplit split_ordinary_type9_selected_owner(SelectedType9Owner owner,
                                                               const sched::SpecializedActorTaskFamilyTable& families) {
  // The id, and below it the Run Away plan, are read while the owner is still whole, because
  // decomposing it consumes it.
  const std::uint32_t id = owner.common().entity_id;
  std::optional<ordinary_type9_run_away_production::OrdinaryType9RunAwayRetainedPlan> fled;
  if (const auto* run_away = std::get_if<OrdinaryType9RunAwayProductionOwner>(&owner.record())) {
    fled = run_away->reselection_plan;
  }
  SelectedType9Owner::Parts parts = std::move(owner).decompose_for_main_base_abort(families);
  SelectedRecord record{.kind = selected_kind_of(parts.family),
                .link = std::move(parts.target_route),
                .graph = std::move(parts.authority),
                .lease_word = parts.lease_word,
                .entity_id = id};
  OrdinaryType9SelectedSidecar sidecar{.entity_id = id};
  // The default matches the one in selected_kind_of, so a split yields a record and a sidecar
  // whose kinds agree.
  switch (parts.family) {
    case SelectedFamily::OrdinaryType9RunAway:
      sidecar.shape = SelectedShape::RunAway;
      sidecar.fled_threat = std::move(fled);
      break;
    case SelectedFamily::OrdinaryType9GoToJob:
      sidecar.shape = SelectedShape::GoToJob;
      break;
    case SelectedFamily::OrdinaryType9Wander:
      sidecar.shape = SelectedShape::Wander;
      break;
    default:
      sidecar.shape = SelectedShape::AttractAttention;
      break;
  }
  return {std::move(record), std::move(sidecar)};
}

std::expected<SelectedType9Owner, SelectedFailure> reconstitute_ordinary_type9_selected_owner(std::uint32_t entity_id,
                                                                            std::uint64_t lease, SelectedRecord record,
                                                                            OrdinaryType9SelectedSidecar sidecar) {
  const SelectedRow row = selected_row_of(sidecar.shape);
  // Nothing has been moved yet, so the refused record goes back complete. The entity_id argument
  // is not compared; it names the person in the failure, while a rebuilt owner takes its person
  // from the record.
  if (sidecar.entity_id != record.entity_id || !selected_pairs(row, record)) {
    return std::unexpected(SelectedFailure{
        std::move(record),
        SelectedDiagnostic{.kind = SelectedDiagnostic::Kind::OrdinaryType9SelectedOwnerReconstitutionFailed, .entity_id = entity_id},
        entity_id});
  }
  switch (sidecar.shape) {
    case SelectedShape::RunAway: {
      auto owner = rebuilt_selected<OrdinaryType9RunAwayProductionOwner>(lease, record);
      // The plan goes back on after the common part, since Run Away alone has a field for it. For
      // the other shapes the sidecar's plan is not read.
      owner.reselection_plan = std::move(sidecar.fled_threat);
      return SelectedType9Owner(std::move(owner));
    }
    case SelectedShape::GoToJob:
      return SelectedType9Owner(rebuilt_selected<OrdinaryType9GoToJobProductionOwner>(lease, record));
    case SelectedShape::Wander:
      return SelectedType9Owner(rebuilt_selected<OrdinaryType9WanderProductionOwner>(lease, record));
    case SelectedShape::AttractAttention:
      break;
  }
  return SelectedType9Owner(rebuilt_selected<OrdinaryType9AttractAttentionProductionOwner>(lease, record));
}

entity::InitialPersonRecord listed_initial_person(const SelectedRecord& record) {
  using Branch = entity::FreshLevel1Type9InitialProductionBranch;
  // Stays in force for each kind without a case below, including EMPTY.
  Branch branch = Branch::AttractAttention;
  switch (record.kind) {
    case SelectedRecord::RUN_AWAY:
      branch = Branch::RunAway;
      break;
    case SelectedRecord::GO_TO_JOB:
      branch = Branch::GoToJob;
      break;
    case SelectedRecord::WANDER:
      branch = Branch::Wander;
      break;
    default:
      break;
  }
  return {.entity_id = record.entity_id,
          .branch = branch,
          .production = entity::FreshLevel1Type9ProductionState::Published};
}

entity::InitialPersonRecord listed_initial_person(const SelectedType9Owner& owner) {
  // The listing reads just the kind and the person, so a record with those two is enough and the
  // owner stays whole, with no need to split it.
  return listed_initial_person(SelectedRecord{.kind = selected_kind_of(owner.family()), .entity_id = owner.common().entity_id});
}

sched::SpecializedActorTaskOwner selected_scheduler_owner(SelectedType9Owner owner) {
  // The visited value is a fresh copy of the owner's record, passed as a temporary, so the visitor
  // may move from it. The decayed type has no reference, and the family is chosen from it at
  // compile time.
  return std::visit(
      [](auto&& r) {
        using R = std::decay_t<decltype(r)>;
        return sched::SpecializedActorTaskOwner::make<sched::family_of_record<R>()>(std::move(r));
      },
      SelectedType9Owner::Record(owner.record()));
}

std::expected<void, SelectedFailure> restore_ordinary_type9_selected_owner(std::uint32_t entity_id, SelectedType9Owner owner,
                                                                   sched::SpecializedActorTaskScheduler& scheduler) {
  // Read before the owner is moved into the registration, as both checks below compare against it.
  const SelectedFamily family = owner.family();
  auto registered = scheduler.register_owner(selected_scheduler_owner(std::move(owner)));
  if (registered) {
    // Success with an empty optional means that no owner was displaced.
    if (!registered->has_value()) return {};
    if ((*registered)->bare_family() != family) {
      qel_core::fatal_stop("internal error: entered unreachable code: same-family replacement preserves its family");
    }
    // An error here does not mean that the registration failed. The new owner is in the scheduler
    // and the failure carries the old one, so a caller must look at the diagnostic before it tries
    // to register again.
    return std::unexpected(SelectedFailure{
        SelectedType9Owner(selected_record_of(std::move(**registered))),
        SelectedDiagnostic{.kind = SelectedDiagnostic::Kind::OrdinaryType9SelectedOwnerRestoreReplacedExisting, .entity_id = entity_id},
        entity_id});
  }
  auto& refusal = registered.error();
  // The rejected owner is the one just offered, so its family must be unchanged; the family of the
  // owner that stood in the way is in the conflict.
  if (refusal.rejected.bare_family() != family) {
    qel_core::fatal_stop(
        "internal error: entered unreachable code: registration failure preserves its attempted family");
  }
  return std::unexpected(SelectedFailure{SelectedType9Owner(selected_record_of(std::move(refusal.rejected))),
                                 SelectedDiagnostic{.kind = SelectedDiagnostic::Kind::SpecializedOwnerConflict,
                                            .entity_id = entity_id,
                                            .conflict = refusal.conflict},
                                 entity_id});
}

}  // namespace qel_game::main_base_abort_production
