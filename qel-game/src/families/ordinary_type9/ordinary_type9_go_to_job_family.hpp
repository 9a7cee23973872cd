#pragma once

// The people walking to their jobs as the scheduler reaches them: their
// entry in the family table. The scheduler adopts a person's Go To Job owner
// itself (from the person's first root or its current task); each frame the
// entry ticks the owner and keeps what the tick hands back, which is a
// Wander owner once the person's walk has ended in a Wander root.

#include "qel_game/scheduler/family_table.hpp"

namespace qel_game::ordinary_type9_go_to_job_production {

class OrdinaryType9GoToJobFamily final : public specialized_actor_task_production::SpecializedActorTaskFamilyOperations {
 public:
  specialized_actor_task_production::SpecializedActorTaskFamily family() const override;
  specialized_actor_task_production::FamilyTickResult tick(
      entity::EntityManager& store, specialized_actor_task_production::SpecializedActorTaskOwner&& owner,
      specialized_actor_task_production::FamilyTickContext& context) const override;
  bool completed_boundary(const specialized_actor_task_production::SpecializedActorTaskOwner& owner,
                          const entity::EntityManager& store) const override;
  specialized_actor_task_production::SpecializedActorTaskOwner fork(
      const specialized_actor_task_production::SpecializedActorTaskOwner& owner) const override;
  // A person walking to its job whose visit of this frame is complete hands
  // the visit its owner holds (the target route it is handed over to, else a
  // plain completion of its running graph) to a hit as its current task.
  std::expected<specialized_actor_task_production::CompletedNativeHit,
                specialized_actor_task_production::SpecializedActorTaskOwner>
  into_completed_native_hit(specialized_actor_task_production::SpecializedActorTaskOwner owner,
                            const entity::EntityManager& store) const override;
  std::optional<std::uint64_t> standing_native_hit(
      const specialized_actor_task_production::SpecializedActorTaskOwner& owner,
      const entity::EntityManager& store) const override;
  specialized_actor_task_production::MainBaseAbortOwnerState main_base_abort_state(
      const specialized_actor_task_production::SpecializedActorTaskOwner& owner) const override;
};

const OrdinaryType9GoToJobFamily& shipped_ordinary_type9_go_to_job_family();

}  // namespace qel_game::ordinary_type9_go_to_job_production
