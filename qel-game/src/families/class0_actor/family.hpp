#pragma once

// The class-0 actors as the scheduler reaches them: their entry in the family
// table. The entry adopts every authentic class-0 allocation; each frame its
// tick runs the actor's own tick and keeps the owner that tick hands back,
// and a queen's new held body joins the pass with its own owner.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "qel_game/scheduler/family_table.hpp"

namespace qel_game::entity::class0_actor {

class Class0ActorFamily final : public specialized_actor_task_production::SpecializedActorTaskFamilyOperations {
 public:
  specialized_actor_task_production::SpecializedActorTaskFamily family() const override;
  std::optional<specialized_actor_task_production::SpecializedActorTaskOwner> adopt(
      const EntityManager& store, const Entity& entity) const override;
  bool manager_allocation_authenticates(const EntityManager& store, const Entity& entity) const override;
  specialized_actor_task_production::FamilyTickResult tick(
      EntityManager& store, specialized_actor_task_production::SpecializedActorTaskOwner&& owner,
      specialized_actor_task_production::FamilyTickContext& context) const override;
  bool completed_boundary(const specialized_actor_task_production::SpecializedActorTaskOwner& owner,
                          const EntityManager& store) const override;
};

// The family's entry as the shipped table holds it.
const Class0ActorFamily& shipped_class0_actor_family();

// The megablast's birth at the player's craft in play: in the craft's place
// and velocity, turned by `packed_angles` (heading in bits 0-15, pitch 16-31,
// roll 32-47), counting down to its blast when deployed (`deploy`) or
// charging when picked up; owned by the craft, adopted and handed to
// `scheduler`. The newborn's id, or the refusal: "no player", or "Type65
// construction: " and the error; nothing is built then.
std::expected<std::uint32_t, std::string> bear_megablast_in_play(
    EntityManager& store, std::uint64_t packed_angles, bool deploy, const resource_cache::ResourceCache& cache,
    std::uint32_t tick, world_fx::WorldFx& world_fx,
    specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler);

}  // namespace qel_game::entity::class0_actor
