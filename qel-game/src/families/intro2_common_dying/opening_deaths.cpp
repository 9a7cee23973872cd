/*
 * Connects the scheduler's opening-death hooks to the families that do the work. One set of checks
 * decides both whether an actor is in the type-47 cohort and whether it can be adopted.
 */
#include "qel_game/families/intro2_common_dying/opening_deaths.hpp"

#include "qel_game/families/intro2_common_dying/family.hpp"
#include "qel_game/families/intro2_meteors/family.hpp"

namespace qel_game::intro2_common_dying {

namespace sched = specialized_actor_task_production;

bool ShippedOpeningDeathServices::type47_cohort(const entity::Entity& entity) const {
  // The record's presence is enough here and its contents are not compared. A gunner with a
  // mismatched record is therefore still sent to adoption, which refuses it.
  return entity.native_type47_construction.has_value() ||
         checks_->allocation(entity) == CommonDyingFamily::Type47Cohort;
}

std::expected<sched::OwnerRecord<sched::SpecializedActorTaskFamily::Intro2CommonDying>, qel_core::DebugVerbatim>
ShippedOpeningDeathServices::adopt_intro2_common_dying(const entity::EntityManager& store,
                                                       std::uint32_t entity_id) const {
  return intro2_common_dying::adopt_intro2_common_dying(store, entity_id, *checks_);
}

sched::CommonFamilyOutcome ShippedOpeningDeathServices::complete_intro2_meteor_death(
    const sched::Intro2MeteorDeathRequest& request, sched::Intro2MeteorDeathContext& context) {
  return intro2_meteors::complete_requested_meteor_death(request, context);
}

ShippedOpeningDeathServices& shipped_opening_death_services() {
  // Built on the first call, with one address from then on.
  static ShippedOpeningDeathServices services;
  return services;
}

}  // namespace qel_game::intro2_common_dying
