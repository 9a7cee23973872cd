#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "qel_game/actors/actor_animation.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_go_to_job_owner_state.hpp"
#include "qel_game/scheduler/owners/ordinary_type9_production_owner.hpp"

namespace qel_game {

namespace ordinary_type9_go_to_job_production {
struct OrdinaryType9GoToJobParkedRootTransition;
}  // namespace ordinary_type9_go_to_job_production

// The scheduler owner record of the `OrdinaryType9GoToJob` family, built from a person's
// selected initial production or current task under the person's lease
// (`frame_token`; the authority over the person's task graph and the outer
// tail are the fields every root owner keeps). A Go To Job person's owner
// adds, in this order: the dispatcher continuation of a root transition its
// pass could not apply (which also holds that transition's reselection
// plan), the visit a particle hit may take, the root a transition of its
// pass published, the parked evidence of the predecessor root (Sub-A,
// animation, the task visits and the common axis), an Attract Attention
// target route it hands over to, the state of its frame, the outcome it
// still has to report, its production transaction counter (never 0), and the
// next root's authority over a person whose hand-on waits for its frame's
// tail.
struct OrdinaryType9GoToJobProductionOwner : OrdinaryType9ProductionOwner {
  std::shared_ptr<const ordinary_type9_go_to_job_production::OrdinaryType9GoToJobParkedRootTransition>
      dispatcher_continuation;
  std::optional<ordinary_type9_go_to_job_production::OrdinaryType9CurrentVisit> current_visit;
  std::optional<ordinary_type9_go_to_job_production::OrdinaryType9GoToJobRootPublication> root_publication;
  std::optional<std::array<std::uint32_t, 4>> predecessor_sub_a;  // its kind and three words
  std::optional<actor_animation::ActorAnimationController> predecessor_animation;
  // The Attract Attention target route the person is handed over to, with
  // the owner of its route task.
  std::optional<OrdinaryType9TargetRoute> target_route_publication;
  ordinary_type9_go_to_job_production::OrdinaryType9GoToJobProductionState state{};
  std::optional<ordinary_type9_go_to_job_production::OrdinaryType9GoToJobProductionOutcome> branch_success;
  std::optional<std::array<std::optional<actor_task_owner::ActorTaskVisit>, 3>> root_task_visits;
  std::uint64_t next_transaction_id = 1;
  std::optional<entity_collision_state::CommonAxisDescriptor> predecessor_axis;
  // The person's next root, as that root published it, held from the frame
  // that handed the person on until that frame's tail completes: its owner
  // takes the person over then.
  std::optional<OrdinaryType9CurrentTaskAuthority> handing_on;

  // A copy for the Main-Base abort transaction that shares nothing with this
  // owner: the parked transition and its lists are copied into new storage.
  OrdinaryType9GoToJobProductionOwner fork_for_main_base_abort_transaction() const;

  friend bool operator==(const OrdinaryType9GoToJobProductionOwner&, const OrdinaryType9GoToJobProductionOwner&) = default;
};

}  // namespace qel_game
