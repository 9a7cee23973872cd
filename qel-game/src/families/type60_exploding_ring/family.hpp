#pragma once

// The exploding rings as the scheduler reaches them: the `Type60ExplodingRing`
// entry of the family table. Rings are registered by their construction, so
// the entry adopts nothing.

#include "qel_game/scheduler/family_table.hpp"

namespace qel_game::type60_exploding_ring {

class Type60ExplodingRingFamily final : public specialized_actor_task_production::SpecializedActorTaskFamilyOperations {
 public:
  specialized_actor_task_production::SpecializedActorTaskFamily family() const override;
  specialized_actor_task_production::FamilyTickResult tick(
      entity::EntityManager& store, specialized_actor_task_production::SpecializedActorTaskOwner&& owner,
      specialized_actor_task_production::FamilyTickContext& context) const override;
  bool completed_boundary(const specialized_actor_task_production::SpecializedActorTaskOwner& owner,
                          const entity::EntityManager& store) const override;
};

const Type60ExplodingRingFamily& shipped_type60_exploding_ring_family();

}  // namespace qel_game::type60_exploding_ring
