#pragma once

// The class-0 actors as the scheduler reaches them: their entry in the family
// table. The entry adopts every authentic class-0 allocation; each frame its
// tick runs the actor's own tick and keeps the owner that tick hands back,
// and a queen's new held body joins the pass with its own owner.

#include <optional>

#include "qel_game/scheduler/family_table.hpp"

namespace qel_game::entity::class0_actor {

class Class0ActorFamily final : public specialized_actor_task_production::SpecializedActorTaskFamilyOperations {
 public:
  specialized_actor_task_production::SpecializedActorTaskFamily family() const override;
  std::optional<specialized_actor_task_production::SpecializedActorTaskOwner> adopt(
      const EntityManager& store, const Entity& entity) const override;
  bool manager_allocation_authenticates(const EntityManager& store, const Entity& entity) const override;
  specialized_actor_task_production::FamilyTickResult tick(
      EntityManager& store, specialized_actor_task_production::SpecializedActorTaskOwner owner,
      specialized_actor_task_production::FamilyTickContext& context) const override;
  bool completed_boundary(const specialized_actor_task_production::SpecializedActorTaskOwner& owner,
                          const EntityManager& store) const override;
};

// The family's entry as the shipped table holds it.
const Class0ActorFamily& shipped_class0_actor_family();

}  // namespace qel_game::entity::class0_actor
