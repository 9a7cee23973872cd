#pragma once

// The portable radar as the scheduler reaches it: its entry in the family
// table. The entry adopts the published radars; each frame its tick runs the
// radar owner's tick and keeps the owner the tick hands back (the old one
// after a failed tick, whose held prefix keeps the radar still), dropping the
// radar when the tick hands back none.

#include <optional>

#include "qel_game/scheduler/family_table.hpp"

namespace qel_game::portable_radar {

class PortableRadarFamily final : public specialized_actor_task_production::SpecializedActorTaskFamilyOperations {
 public:
  specialized_actor_task_production::SpecializedActorTaskFamily family() const override;
  std::optional<specialized_actor_task_production::SpecializedActorTaskOwner> adopt(
      const entity::EntityManager& store, const entity::Entity& entity) const override;
  bool manager_allocation_authenticates(const entity::EntityManager& store, const entity::Entity& entity) const override;
  bool carries_state(const entity::Entity& entity) const override;
  specialized_actor_task_production::FamilyTickResult tick(
      entity::EntityManager& store, specialized_actor_task_production::SpecializedActorTaskOwner&& owner,
      specialized_actor_task_production::FamilyTickContext& context) const override;
  bool completed_boundary(const specialized_actor_task_production::SpecializedActorTaskOwner& owner,
                          const entity::EntityManager& store) const override;
};

// The family's entry as the shipped table holds it.
const PortableRadarFamily& shipped_portable_radar_family();

}  // namespace qel_game::portable_radar
