#pragma once

// The opening level's deaths as the shipped scheduler reaches them: a dying
// type-47 actor of the opening cohort goes on as a common dying owner,
// adopted from the world as it stands. A gunner belongs to the cohort when
// it carries its construction record or the common dying family checks
// claim it for the cohort; any other type-47 dying owner (the first world's
// gunners) ticks as its own family. A meteor's death is completed by the
// meteor family.

#include "qel_game/families/intro2_common_dying/family_checks.hpp"
#include "qel_game/scheduler/opening_deaths.hpp"

namespace qel_game::intro2_common_dying {

class ShippedOpeningDeathServices final : public specialized_actor_task_production::OpeningDeathServices {
 public:
  explicit ShippedOpeningDeathServices(const CommonDyingFamilyChecks& checks = shipped_common_dying_family_checks())
      : checks_(&checks) {}

  bool type47_cohort(const entity::Entity& entity) const override;
  std::expected<specialized_actor_task_production::OwnerRecord<
                    specialized_actor_task_production::SpecializedActorTaskFamily::Intro2CommonDying>,
                qel_core::DebugVerbatim>
  adopt_intro2_common_dying(const entity::EntityManager& store, std::uint32_t entity_id) const override;
  specialized_actor_task_production::CommonFamilyOutcome complete_intro2_meteor_death(
      const specialized_actor_task_production::Intro2MeteorDeathRequest& request,
      specialized_actor_task_production::Intro2MeteorDeathContext& context) override;

 private:
  const CommonDyingFamilyChecks* checks_;
};

// The services as the shipped family table holds them.
ShippedOpeningDeathServices& shipped_opening_death_services();

}  // namespace qel_game::intro2_common_dying
