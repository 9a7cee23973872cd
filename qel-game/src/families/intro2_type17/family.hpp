#pragma once

// Type 17 as the scheduler reaches it: its entry in the family table. The
// entry adopts the born type-17 actors; each frame its tick runs the owner's
// tick and keeps the owner it hands back (a parked one included), or the
// dying owner a death of the frame began.

#include <optional>
#include <vector>

#include "qel_game/scheduler/family_table.hpp"

namespace qel_game::intro2_type17 {

class Intro2Type17Family final : public specialized_actor_task_production::SpecializedActorTaskFamilyOperations {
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
  std::optional<specialized_actor_task_production::SpecializedActorTaskOwner> adopt_blocked_prefix(
      const entity::EntityManager& store, std::uint32_t entity_id) const override;
};

// The family's entry as the shipped table holds it.
const Intro2Type17Family& shipped_intro2_type17_family();

// States what the type-17 collision record does not carry: no surface timer
// (no lifetime below the water line; the timer only decays), its run-away
// search over its acquisition axis, no cry when it flees. A row 17 that is
// not the type's record is left alone.
void state_type17_type(std::vector<entity_collision_state::EntityTypeRuntimeMetadata>& rows);

}  // namespace qel_game::intro2_type17
