#pragma once

// Type 57 as the scheduler reaches it: its entries in the family table. The
// live entry adopts a live type-57 actor in its search behaviour, and each
// frame runs the actor's frame and keeps the view it hands back (a parked one
// included), dropping the actor when it hands back none; the tumble entry
// runs the fall of a dead one.

#include <optional>

#include "qel_game/scheduler/family_table.hpp"

namespace qel_game::intro2_type57 {

class Intro2Type57Family final : public specialized_actor_task_production::SpecializedActorTaskFamilyOperations {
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
const Intro2Type57Family& shipped_intro2_type57_family();

// Type 57's fallen actors: the entry adopts a type-57 actor that tumbles out
// of the sky and runs its fall each frame until a contact ends it.
class Intro2Type57TumbleFamily final : public specialized_actor_task_production::SpecializedActorTaskFamilyOperations {
 public:
  specialized_actor_task_production::SpecializedActorTaskFamily family() const override;
  std::optional<specialized_actor_task_production::SpecializedActorTaskOwner> adopt(
      const entity::EntityManager& store, const entity::Entity& entity) const override;
  specialized_actor_task_production::FamilyTickResult tick(
      entity::EntityManager& store, specialized_actor_task_production::SpecializedActorTaskOwner&& owner,
      specialized_actor_task_production::FamilyTickContext& context) const override;
  bool completed_boundary(const specialized_actor_task_production::SpecializedActorTaskOwner& owner,
                          const entity::EntityManager& store) const override;
};
const Intro2Type57TumbleFamily& shipped_intro2_type57_tumble_family();

}  // namespace qel_game::intro2_type57
