#pragma once

// The scheduler's per-frame pass. It first turns the births the entity store
// queued since the last pass (type-69 actors and entity weapons) into owners,
// then walks the entities of the level in store order and ticks each entity's
// owner through its family. A family tick hands back the owner that continues
// the actor next frame (its successor) and an outcome; the successors make up
// the scheduler's owners when the walk is over, and every owner the walk took
// up, or had to drop, leaves one outcome in the pass's result.
//
// While the walk runs the owners are out of the scheduler, in two lists: the
// current list (owners not ticked yet in this pass) and the next list (owners
// that continue into the next frame). A successor always goes to the next
// list, so no owner is ticked twice; an owner born during the pass for an
// entity still ahead goes to the current list and is ticked in this pass.

#include <cstdint>
#include <optional>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/presentation/gameplay_notifications.hpp"
#include "qel_game/world_fx/infection_listeners.hpp"
#include "qel_game/scheduler/family_table.hpp"
#include "qel_game/scheduler/hive.hpp"
#include "qel_game/scheduler/outcome.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace qel_game::resource_cache {
class ResourceCache;
}
namespace qel_game::static_damage {
class StaticDamageScheduler;
}
namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::specialized_actor_task_production {

// What the hive component step works with: the host's hive word and the
// frame's view box, the services of a hive's frame (none: the running game's,
// `ShippedHiveServices`) and the road by which infection reaches the level.
struct PassHiveContext {
  hive::HiveContext context;
  hive::HiveServices* services = nullptr;
  infection_listeners::InfectionWriter* infection_writer = nullptr;  // must be given
};

// The frame's context of one pass, built afresh by the main loop for each call.
struct ActorTaskPassInputs {
  // Present in the playing world, absent in the opening story level.
  std::optional<PassPlayerWorld> player_world;
  const resource_cache::ResourceCache& resource_cache;
  world_fx::WorldFx& world_fx;
  static_damage::StaticDamageScheduler& static_damage;
  PassHiveContext* hive_context = nullptr;  // present in both game states
  std::uint32_t frame_micros = 0;           // the frame's time step, at most 125,000
  std::uint32_t step_micros = 0;            // the main loop passes the time step again
  std::uint32_t tick = 0;                   // game time in 20 ms ticks
  bool quiet = false;                       // handed to the hives, the type-38 family and the gun turrets
  bool birth_row_selector = false;          // handed to the hives and the factory families
  bool level_abort_under_way = false;       // the Main Base's loss has begun the level abort
  // The level's terrain whose sea word the class-0 sea-level steps move;
  // none where the pass may not change it.
  qel_formats::terrain::TerrainGrid* live_terrain = nullptr;
  // The same cache as `resource_cache`, writable for the portable radars'
  // coverage; none where the pass may not change the terrain radar.
  resource_cache::ResourceCache* radar_cache = nullptr;
};

// One pass. Never fails as a whole: refusals are outcomes, lines on standard
// error, or the block of a pass that could not walk; a broken consistency
// condition stops the program.
SpecializedActorTaskProductionPass tick_with_random(
    SpecializedActorTaskScheduler& scheduler, entity::EntityManager& store, const ActorTaskPassInputs& inputs,
    gameplay_notifications::GameplayNotifications& notifications,
    const SpecializedActorTaskFamilyTable& families = shipped_family_table());

}  // namespace qel_game::specialized_actor_task_production
