#pragma once

// The four-choice persons as the scheduler reaches them: their entry in the
// family table. Persons are adopted from their births (the scheduler's birth
// adoptions); each frame the entry runs the person's tick and keeps the
// owner it hands back.

#include <optional>

#include "qel_game/families/native_type86/world.hpp"
#include "qel_game/scheduler/family_table.hpp"

namespace qel_game::native_type86 {

class Type86Family final : public specialized_actor_task_production::SpecializedActorTaskFamilyOperations {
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

// What the scheduler reads of a person family's tick outcome.
specialized_actor_task_production::CommonFamilyOutcome person_common_outcome(const Type86Outcome& outcome);

// The family's entry as the shipped table holds it.
const Type86Family& shipped_type86_family();

}  // namespace qel_game::native_type86
