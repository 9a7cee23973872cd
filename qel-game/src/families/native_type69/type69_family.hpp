#pragma once

// The tractor beam as the scheduler reaches it: its entry in the family
// table. The entry adopts the live beams; each frame its tick runs the beam's
// own tick, keeps the fresh owner the tick hands back and drops the beam when
// the tick hands back none.

#include <optional>

#include "qel_game/scheduler/family_table.hpp"

namespace qel_game::native_type69 {

class Type69Family final : public specialized_actor_task_production::SpecializedActorTaskFamilyOperations {
 public:
  specialized_actor_task_production::SpecializedActorTaskFamily family() const override;
  std::optional<specialized_actor_task_production::SpecializedActorTaskOwner> adopt(
      const entity::EntityManager& store, const entity::Entity& entity) const override;
  bool manager_allocation_authenticates(const entity::EntityManager& store, const entity::Entity& entity) const override;
  // A beam keeps its family's state while its published behaviour stands:
  // an outside pass asks its owner before it changes the beam.
  bool carries_state(const entity::Entity& entity) const override;
  specialized_actor_task_production::FamilyTickResult tick(
      entity::EntityManager& store, specialized_actor_task_production::SpecializedActorTaskOwner&& owner,
      specialized_actor_task_production::FamilyTickContext& context) const override;
  bool completed_boundary(const specialized_actor_task_production::SpecializedActorTaskOwner& owner,
                          const entity::EntityManager& store) const override;
};

// The family's entry as the shipped table holds it.
const Type69Family& shipped_type69_family();

}  // namespace qel_game::native_type69
