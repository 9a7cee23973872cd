#pragma once

// A person's selected production owner broken in two for the abort, and put
// back together. The abort takes the owner of a person's Run Away, Go To
// Job, Wander or Attract Attention root task out of the scheduler and splits
// it into the graph part, which stands beside the people's initial
// productions in the entity store, and what only the scheduler held. A
// person that lives on has its owner rebuilt from both and registered again.

#include <cstdint>
#include <expected>
#include <optional>
#include <variant>

#include "qel_game/families/main_base_abort/main_base_abort_production.hpp"
#include "qel_game/scheduler/main_base_abort.hpp"

namespace qel_game::main_base_abort_production {

// The graph part of a split owner: its kind, the route a wandering person
// follows, the task graph with its visits, the identity word of the lease
// and the person.
struct OrdinaryType9InitialProductionRecord {
  static constexpr std::uint32_t EMPTY = 2;
  static constexpr std::uint32_t RUN_AWAY = 3;
  static constexpr std::uint32_t ATTRACT_ATTENTION = 4;
  static constexpr std::uint32_t GO_TO_JOB = 5;
  static constexpr std::uint32_t WANDER = 6;
  std::uint32_t kind = EMPTY;
  std::optional<OrdinaryType9TargetRoute> link{};
  std::optional<OrdinaryType9CurrentTaskAuthority> graph{};
  std::uint64_t lease_word = 0;
  std::uint32_t entity_id = 0;
  friend bool operator==(const OrdinaryType9InitialProductionRecord&,
                         const OrdinaryType9InitialProductionRecord&) = default;
};

// What only the scheduler held of a split owner: its shape and its person;
// a Run Away owner also the plan it keeps about the threat it flees.
struct OrdinaryType9SelectedSidecar {
  enum class Shape : std::uint8_t { AttractAttention, GoToJob, Wander, RunAway };
  Shape shape = Shape::AttractAttention;
  std::uint32_t entity_id = 0;
  std::optional<ordinary_type9_run_away_production::OrdinaryType9RunAwayRetainedPlan> fled_threat{};
  friend bool operator==(const OrdinaryType9SelectedSidecar&, const OrdinaryType9SelectedSidecar&) = default;
};

struct OrdinaryType9SelectedSplit {
  OrdinaryType9InitialProductionRecord record;
  OrdinaryType9SelectedSidecar sidecar;
};

// Splits a taken owner. The owner must stand at its family's initial state
// (the take's own condition; anything else stops the program).
OrdinaryType9SelectedSplit split_ordinary_type9_selected_owner(
    sched::OrdinaryType9SelectedProductionOwner owner,
    const sched::SpecializedActorTaskFamilyTable& families = sched::shipped_family_table());

// The entry a split owner's person takes in the store's list of initial
// productions: the person and the branch of its root task (Run Away, Attract
// Attention, Go To Job or Wander), published. The graph itself goes back
// with the owner the sweep holds aside.
entity::InitialPersonRecord listed_initial_person(const OrdinaryType9InitialProductionRecord& record);
entity::InitialPersonRecord listed_initial_person(const sched::OrdinaryType9SelectedProductionOwner& owner);

// What a rebuild or a registration could not place, handed back whole: the
// record a rebuild refused, or the owner a registration displaced or refused.
struct OrdinaryType9SelectedRestoreFailure {
  std::variant<OrdinaryType9InitialProductionRecord, sched::OrdinaryType9SelectedProductionOwner> handed_back;
  MainBaseAbortProductionDiagnostic diagnostic;
  std::uint32_t entity_id = 0;
  friend bool operator==(const OrdinaryType9SelectedRestoreFailure&,
                         const OrdinaryType9SelectedRestoreFailure&) = default;
};

// Pairs the record with its sidecar and builds the owner of the sidecar's
// family under `lease`: at its initial graph, with no visitor, cursor,
// pending action or receipt. The sidecar must be the same person's and the
// record of the sidecar's kind, with no route for Run Away and Go To Job and
// a route for Wander; a mismatch hands the record back unchanged.
std::expected<sched::OrdinaryType9SelectedProductionOwner, OrdinaryType9SelectedRestoreFailure>
reconstitute_ordinary_type9_selected_owner(std::uint32_t entity_id, std::uint64_t lease,
                                           OrdinaryType9InitialProductionRecord record,
                                           OrdinaryType9SelectedSidecar sidecar);

// The owner as the scheduler holds it, under its own family.
sched::SpecializedActorTaskOwner selected_scheduler_owner(sched::OrdinaryType9SelectedProductionOwner owner);

// Registers the owner. An owner of the same family it displaced comes back
// (the new one stays registered); an owner of another family, or a parked
// one, refuses it and it comes back with the conflict, the scheduler as it
// was.
std::expected<void, OrdinaryType9SelectedRestoreFailure> restore_ordinary_type9_selected_owner(
    std::uint32_t entity_id, sched::OrdinaryType9SelectedProductionOwner owner,
    sched::SpecializedActorTaskScheduler& scheduler);

}  // namespace qel_game::main_base_abort_production
