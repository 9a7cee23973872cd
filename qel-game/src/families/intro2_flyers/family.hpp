#pragma once

// The flyers as the scheduler reaches them: their entry in the family table.
// The entry adopts a born flyer whose published graph it recognises; each
// frame its tick runs the flyer's own tick and keeps the owner it hands back
// (a parked one included), dropping the flyer when the tick hands back none.

#include <optional>

#include "qel_game/scheduler/family_table.hpp"

namespace qel_game::intro2_flyers {

class Intro2FlyerFamily final : public specialized_actor_task_production::SpecializedActorTaskFamilyOperations {
 public:
  specialized_actor_task_production::SpecializedActorTaskFamily family() const override;
  std::optional<specialized_actor_task_production::SpecializedActorTaskOwner> adopt(
      const entity::EntityManager& store, const entity::Entity& entity) const override;
  std::optional<specialized_actor_task_production::SpecializedActorTaskOwner> adopt_published(
      const entity::Entity& entity) const override;
  bool manager_allocation_authenticates(const entity::EntityManager& store, const entity::Entity& entity) const override;
  bool carries_state(const entity::Entity& entity) const override;
  specialized_actor_task_production::FamilyTickResult tick(
      entity::EntityManager& store, specialized_actor_task_production::SpecializedActorTaskOwner&& owner,
      specialized_actor_task_production::FamilyTickContext& context) const override;
  bool completed_boundary(const specialized_actor_task_production::SpecializedActorTaskOwner& owner,
                          const entity::EntityManager& store) const override;
};

// The family's entry as the shipped table holds it.
const Intro2FlyerFamily& shipped_intro2_flyer_family();

// The owner the scheduler keeps for a born flyer whose published graph the
// family recognises; none for any other entity.
std::optional<Intro2FlyerSchedulerOwner> adopt_published_flyer_owner(const entity::Entity& entity);

// The flyer-family owner the scheduler keeps for the entity; none if it keeps none.
Intro2FlyerSchedulerOwner* flyer_scheduler_owner(
    specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler, std::uint32_t entity_id);

}  // namespace qel_game::intro2_flyers
