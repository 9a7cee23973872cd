/*
 * Declares the stateless adapter that lets the scheduler adopt, check and tick gun turrets through
 * the operations common to its families.
 */
#pragma once

// The gun turrets as the scheduler reaches them: the `Intro2GunTurret` entry
// of the family table.

#include "qel_game/scheduler/family_table.hpp"

namespace qel_game::intro2_gun_turret {

class Intro2GunTurretFamily final : public specialized_actor_task_production::SpecializedActorTaskFamilyOperations {
 public:
  specialized_actor_task_production::SpecializedActorTaskFamily family() const override;
  std::optional<specialized_actor_task_production::SpecializedActorTaskOwner> adopt(
      const entity::EntityManager& store, const entity::Entity& entity) const override;
  bool manager_allocation_authenticates(const entity::EntityManager& store, const entity::Entity& entity) const override;
  // Takes the owner by rvalue: the caller continues with the successor in the result, not with the
  // owner it passed in.
  specialized_actor_task_production::FamilyTickResult tick(
      entity::EntityManager& store, specialized_actor_task_production::SpecializedActorTaskOwner&& owner,
      specialized_actor_task_production::FamilyTickContext& context) const override;
  // True for a turret record that is neither pending nor parked and still equals a fresh adoption
  // from the store.
  bool completed_boundary(const specialized_actor_task_production::SpecializedActorTaskOwner& owner,
                          const entity::EntityManager& store) const override;
  // Gives an owner already marked pending, or none when the turret has no blocked prefix to adopt.
  std::optional<specialized_actor_task_production::SpecializedActorTaskOwner> adopt_blocked_prefix(
      const entity::EntityManager& store, std::uint32_t entity_id) const override;
};

const Intro2GunTurretFamily& shipped_intro2_gun_turret_family();

}  // namespace qel_game::intro2_gun_turret
