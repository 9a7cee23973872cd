#pragma once

// The rolling boulder as the scheduler reaches it: its entry in the family
// table. The entry adopts the published boulders; each frame its tick runs
// the boulder's own tick and keeps the owner the tick hands back (a parked one
// included), dropping the boulder when the tick hands back none.

#include <optional>

#include "qel_game/scheduler/family_table.hpp"

namespace qel_game::rolling_boulder {

class RollingBoulderFamily final : public specialized_actor_task_production::SpecializedActorTaskFamilyOperations {
 public:
  specialized_actor_task_production::SpecializedActorTaskFamily family() const override;
  std::optional<specialized_actor_task_production::SpecializedActorTaskOwner> adopt(
      const entity::EntityManager& store, const entity::Entity& entity) const override;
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
const RollingBoulderFamily& shipped_rolling_boulder_family();

}  // namespace qel_game::rolling_boulder
