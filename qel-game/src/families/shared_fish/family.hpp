#pragma once

// Fish and sharks as the scheduler reaches them: their entry in the family
// table. The entry adopts the published fish; each frame its tick runs the
// fish's own tick and keeps the owner it hands back (a parked one included),
// dropping the fish when the tick hands back none.

#include <optional>

#include "qel_game/scheduler/family_table.hpp"

namespace qel_game::shared_fish {

class SharedFishFamily final : public specialized_actor_task_production::SpecializedActorTaskFamilyOperations {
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
const SharedFishFamily& shipped_shared_fish_family();

// States what the fish types' collision entries do not carry: no surface
// timer, no death sound. Types whose metadata is not a fish's are left alone.
void state_fish_types(std::vector<entity_collision_state::EntityTypeRuntimeMetadata>& rows);

}  // namespace qel_game::shared_fish
