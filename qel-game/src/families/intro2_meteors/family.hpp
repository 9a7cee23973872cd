#pragma once

// The meteors as the scheduler reaches them: their entry in the family table
// (adoption of a published meteor, its tick) and the completion of a death
// its tick began, which the pass asks for at once.

#include "qel_game/families/intro2_meteors/meteors.hpp"
#include "qel_game/scheduler/family_table.hpp"

namespace qel_game::intro2_meteors {

class Intro2MeteorFamily final : public specialized_actor_task_production::SpecializedActorTaskFamilyOperations {
 public:
  specialized_actor_task_production::SpecializedActorTaskFamily family() const override;
  std::optional<specialized_actor_task_production::SpecializedActorTaskOwner> adopt(
      const entity::EntityManager& store, const entity::Entity& entity) const override;
  std::optional<specialized_actor_task_production::SpecializedActorTaskOwner> adopt_published(
      const entity::Entity& entity) const override;
  specialized_actor_task_production::FamilyTickResult tick(
      entity::EntityManager& store, specialized_actor_task_production::SpecializedActorTaskOwner&& owner,
      specialized_actor_task_production::FamilyTickContext& context) const override;
  bool completed_boundary(const specialized_actor_task_production::SpecializedActorTaskOwner& owner,
                          const entity::EntityManager& store) const override;
};

// The family's entry as the shipped table holds it.
const Intro2MeteorFamily& shipped_intro2_meteor_family();

// The death the meteor's terminal tick began, completed: Advanced when the
// meteor was removed, Waiting when its death is stale or stays claimed,
// Blocked with the radial damage's failure otherwise.
specialized_actor_task_production::CommonFamilyOutcome complete_requested_meteor_death(
    const specialized_actor_task_production::Intro2MeteorDeathRequest& request,
    specialized_actor_task_production::Intro2MeteorDeathContext& context);

}  // namespace qel_game::intro2_meteors
