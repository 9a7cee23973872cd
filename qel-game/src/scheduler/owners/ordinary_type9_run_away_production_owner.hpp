#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "qel_game/families/ordinary_type9/ordinary_type9_run_away_owner_state.hpp"
#include "qel_game/scheduler/owners/ordinary_type9_production_owner.hpp"

namespace qel_game {

// The scheduler owner record of the `OrdinaryType9RunAway` family, built from a person's
// selected initial production or current task under the person's lease
// (`frame_token`; the authority over the person's task graph and the outer
// tail are the fields every root owner keeps). A fleeing person's owner
// adds, in this order: the frozen frame of a root transition its pass
// deferred, the root a transition of the owner published, the reselection
// plan that transition keeps, the person's Sub-A drive the plan was made
// against, its stage (with the deferred request), the basis input of its
// last dispatch, the outcome it still has to report, the task visits of the
// root when the transition was deferred, and its production transaction
// counter (never 0).
struct OrdinaryType9RunAwayProductionOwner : OrdinaryType9ProductionOwner {
  std::optional<ordinary_type9_run_away_production::OrdinaryType9RunAwayDispatcherContinuation> dispatcher_continuation;
  std::optional<ordinary_type9_run_away_production::OrdinaryType9RunAwayRootPublication> root_publication;
  std::optional<ordinary_type9_run_away_production::OrdinaryType9RunAwayRetainedPlan> reselection_plan;
  std::optional<entity::SubAPropulsionRuntime> predecessor_sub_a;
  ordinary_type9_run_away_production::OrdinaryType9RunAwayStage stage{};
  ordinary_type9_wander_production::PostTaskBasisInput post_task_basis_input{};
  // The phase the last published basis completed (the stage a completed
  // tail returns to).
  ordinary_type9_run_away_production::OrdinaryType9RunAwayActivePhase completed_phase =
      ordinary_type9_run_away_production::OrdinaryType9RunAwayActivePhase::Acquiring;
  std::optional<ordinary_type9_run_away_production::OrdinaryType9RunAwayProductionOutcome> retained_outcome;
  std::optional<std::array<std::optional<actor_task_owner::ActorTaskVisit>, 3>> root_task_visits;
  std::uint64_t next_transaction_id = 1;

  // A copy for the Main-Base abort transaction that shares nothing with this
  // owner: its lists, plan and boxed outcome are copied into new storage.
  OrdinaryType9RunAwayProductionOwner fork_for_main_base_abort_transaction() const;

  friend bool operator==(const OrdinaryType9RunAwayProductionOwner&, const OrdinaryType9RunAwayProductionOwner&) = default;
};

}  // namespace qel_game
