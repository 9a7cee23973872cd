#pragma once

// The wandering people as the scheduler reaches them: their entry in the
// family table. The scheduler adopts a person's Wander owner itself (from
// the person's first root or its current task); each frame the entry ticks
// the owner and keeps what the tick hands back.

#include "qel_game/scheduler/family_table.hpp"

namespace qel_game::ordinary_type9_wander_production {

class OrdinaryType9WanderFamily final : public specialized_actor_task_production::SpecializedActorTaskFamilyOperations {
 public:
  specialized_actor_task_production::SpecializedActorTaskFamily family() const override;
  specialized_actor_task_production::FamilyTickResult tick(
      entity::EntityManager& store, specialized_actor_task_production::SpecializedActorTaskOwner owner,
      specialized_actor_task_production::FamilyTickContext& context) const override;
  bool completed_boundary(const specialized_actor_task_production::SpecializedActorTaskOwner& owner,
                          const entity::EntityManager& store) const override;
};

const OrdinaryType9WanderFamily& shipped_ordinary_type9_wander_family();

}  // namespace qel_game::ordinary_type9_wander_production
