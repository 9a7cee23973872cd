#pragma once

// The workers walking to their jobs or wandering, as the scheduler reaches
// them: their entry in the family table. The scheduler adopts a live
// worker's owner itself; each frame the entry ticks it and keeps what the
// tick hands back.

#include "qel_game/scheduler/family_table.hpp"

namespace qel_game::type8_go_to_job_production {

class Type8GoToJobFamily final : public specialized_actor_task_production::SpecializedActorTaskFamilyOperations {
 public:
  specialized_actor_task_production::SpecializedActorTaskFamily family() const override;
  specialized_actor_task_production::FamilyTickResult tick(
      entity::EntityManager& store, specialized_actor_task_production::SpecializedActorTaskOwner&& owner,
      specialized_actor_task_production::FamilyTickContext& context) const override;
  bool completed_boundary(const specialized_actor_task_production::SpecializedActorTaskOwner& owner,
                          const entity::EntityManager& store) const override;
};

const Type8GoToJobFamily& shipped_type8_go_to_job_family();

}  // namespace qel_game::type8_go_to_job_production
