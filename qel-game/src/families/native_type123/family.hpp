#pragma once

// The type-123 persons as the scheduler reaches them: their entry in the
// family table. Persons are adopted from their births (the scheduler's birth
// adoptions); each frame the entry runs the person's tick and keeps the
// owner it hands back.

#include <optional>

#include "qel_game/scheduler/family_table.hpp"

namespace qel_game::native_type123 {

class Type123Family final : public specialized_actor_task_production::SpecializedActorTaskFamilyOperations {
 public:
  specialized_actor_task_production::SpecializedActorTaskFamily family() const override;
  std::optional<specialized_actor_task_production::SpecializedActorTaskOwner> adopt_published(
      const entity::Entity& entity) const override;
  bool manager_allocation_authenticates(const entity::EntityManager& store, const entity::Entity& entity) const override;
  bool carries_state(const entity::Entity& entity) const override;
  std::uint32_t state_bit() const override;
  specialized_actor_task_production::FamilyTickResult tick(
      entity::EntityManager& store, specialized_actor_task_production::SpecializedActorTaskOwner&& owner,
      specialized_actor_task_production::FamilyTickContext& context) const override;
  bool completed_boundary(const specialized_actor_task_production::SpecializedActorTaskOwner& owner,
                          const entity::EntityManager& store) const override;
};

// The family's entry as the shipped table holds it.
const Type123Family& shipped_type123_family();

}  // namespace qel_game::native_type123
