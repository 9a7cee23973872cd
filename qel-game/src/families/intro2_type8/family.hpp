#pragma once

// The workers as the scheduler reaches them: their entry in the family
// table. A worker is adopted from its birth (the scheduler's birth
// adoptions) or from the graph it shows; each frame the entry runs the
// worker's tick and keeps the owner it hands back.

#include <optional>

#include "qel_game/scheduler/family_table.hpp"

namespace qel_game::intro2_type8 {

class Intro2Type8Family final : public specialized_actor_task_production::SpecializedActorTaskFamilyOperations {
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
const Intro2Type8Family& shipped_intro2_type8_family();

}  // namespace qel_game::intro2_type8
