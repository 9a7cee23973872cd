#pragma once

// What the pass's steps for the opening level's dying actors reach outside
// the scheduler: whether a dying type-47 actor belongs to the opening level's
// cohort (its common dying owner then takes over), that owner's adoption,
// and the completion of a meteor's death. Reached through the family table;
// without them the type-47 dying owners tick as their own family and a
// meteor's terminal tick completes no death.

#include <cstdint>
#include <expected>

#include "qel_core/debug_form.hpp"
#include "qel_game/scheduler/outcome.hpp"
#include "qel_game/scheduler/owner.hpp"

namespace qel_game::world_fx {
struct WorldFx;
}
namespace qel_game::resource_cache {
class ResourceCache;
}
namespace qel_game::static_damage {
class StaticDamageScheduler;
}
namespace qel_game::gameplay_notifications {
struct GameplayNotifications;
}
namespace qel_game::intro2_radial {
class Intro2RadialTaskCustody;
}

namespace qel_game::specialized_actor_task_production {

// A meteor's death, as its terminal tick asks for it.
struct Intro2MeteorDeathRequest {
  std::uint32_t entity_id = 0;
  friend constexpr bool operator==(const Intro2MeteorDeathRequest&, const Intro2MeteorDeathRequest&) = default;
};

// What a meteor's death is completed with; the custody is the pass's cursor.
struct Intro2MeteorDeathContext {
  entity::EntityManager& store;
  const resource_cache::ResourceCache& resource_cache;
  world_fx::WorldFx& world_fx;
  static_damage::StaticDamageScheduler& static_damage;
  gameplay_notifications::GameplayNotifications& notifications;
  std::uint32_t tick = 0;
  intro2_radial::Intro2RadialTaskCustody& custody;
};

class OpeningDeathServices {
 public:
  virtual ~OpeningDeathServices() = default;
  // The actor's type-47 cohort record is present, or its cohort runtime
  // authenticates.
  virtual bool type47_cohort(const entity::Entity& entity) const = 0;
  // The common dying owner adopted for the actor, or the adoption error in
  // its debug form; changes nothing.
  virtual std::expected<OwnerRecord<SpecializedActorTaskFamily::Intro2CommonDying>, qel_core::DebugVerbatim>
  adopt_intro2_common_dying(const entity::EntityManager& store, std::uint32_t entity_id) const = 0;
  // Runs the meteor's death (radial damage, terminal effects, removal).
  virtual CommonFamilyOutcome complete_intro2_meteor_death(const Intro2MeteorDeathRequest& request,
                                                           Intro2MeteorDeathContext& context) = 0;
};

}  // namespace qel_game::specialized_actor_task_production
