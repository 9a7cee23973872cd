/*
 * Declares one entry of the scheduler's family table, without state of its own, and the accessor
 * for a shared instance of it. Through the base class, adopt makes an owner from an entity, tick
 * consumes that owner and returns its successor in the result, and completed_boundary reads an
 * owner without changing it.
 */
#pragma once

// The opening-world and authored type-47 gunners as the scheduler reaches
// them: the `Intro2Type47Scheduler` entry of the family table.

#include "qel_game/scheduler/family_table.hpp"

namespace qel_game::intro2_type47 {

class Intro2Type47Family final : public specialized_actor_task_production::SpecializedActorTaskFamilyOperations {
 public:
  specialized_actor_task_production::SpecializedActorTaskFamily family() const override;
  std::optional<specialized_actor_task_production::SpecializedActorTaskOwner> adopt(
      const entity::EntityManager& store, const entity::Entity& entity) const override;
  bool manager_allocation_authenticates(const entity::EntityManager& store, const entity::Entity& entity) const override;
  bool carries_state(const entity::Entity& entity) const override;
  std::uint32_t state_bit() const override;
  // The owner is taken by rvalue and its record moved out, so the caller must go on with the
  // successor in the result.
  specialized_actor_task_production::FamilyTickResult tick(
      entity::EntityManager& store, specialized_actor_task_production::SpecializedActorTaskOwner&& owner,
      specialized_actor_task_production::FamilyTickContext& context) const override;
  bool completed_boundary(const specialized_actor_task_production::SpecializedActorTaskOwner& owner,
                          const entity::EntityManager& store) const override;
};

const Intro2Type47Family& shipped_intro2_type47_family();

}  // namespace qel_game::intro2_type47
