/*
 * Walks the store's entities at world teardown and retires each Portable Radar it finds. For one
 * radar the order is fixed: check its Primary task, take back coverage that is marked as applied,
 * clear the mark, then clear the task slots. A block returns before the mark and the slots are
 * touched, so a blocked radar still reads as deployed, while radars retired before it stay
 * retired.
 */
#include "qel_game/families/common/world_radar_retirement.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cstddef>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/class49_terminal.hpp"
#include "qel_game/presentation/gameplay_radar.hpp"
#include "qel_game/world_fx/static_terrain_burn.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::world_radar_retirement {

namespace {

using actor_task_owner::ActorTaskSlot;
using gameplay_radar::TerrainRadarError;

// The type alone is not enough: the entity must be live, hold a radar record and show the radar's
// model in every slot. `wrr_retire` relies on this test when it dereferences `portable_radar`
// unchecked.
bool wrr_is_portable_radar(const entity::Entity& e) {
  return e.entity_type == PORTABLE_RADAR_TYPE && e.live == 1 && e.portable_radar.has_value() &&
         std::ranges::all_of(e.model_slots, [](const auto& slot) { return slot == PORTABLE_RADAR_MODEL; });
}

// What keeps the coverage from being taken back, in the order it is looked at.
std::optional<TerrainRadarError> wrr_coverage_block(resource_cache::ResourceCache& cache) {
  using Kind = TerrainRadarError::Kind;
  if (!cache.terrain_radar) return TerrainRadarError{Kind::Uninitialized, {}};
  const qel_formats::terrain::TerrainGrid* terrain = cache.level_terrain();
  if (terrain == nullptr) return TerrainRadarError{Kind::ResourceUnavailable, "radar terrain"};
  // A grid of the wrong size is refused as a whole, even if the radar's own cells are present.
  if (terrain->cells.size() != qel_formats::terrain::CELL_COUNT) {
    return TerrainRadarError{Kind::ResourceUnavailable, "complete radar terrain"};
  }
  if (static_terrain_burn::newest_object_records(cache) == nullptr) {
    return TerrainRadarError{Kind::ResourceUnavailable, "radar terrain objects"};
  }
  if (cache.terrain_radar->coverage_radius < 1) return TerrainRadarError{Kind::InvalidConfig, "positive coverage radius"};
  return std::nullopt;
}

// One radar's retirement; the block's text when it cannot go.
std::optional<std::string> wrr_retire(entity::Entity& radar, resource_cache::ResourceCache& cache,
                                      world_fx::WorldFx& fx) {
  // The mark is looked at only while a Primary task exists. Without one, the coverage and the word
  // stay as they are and only the remaining slots are cleared.
  if (radar.actor_tasks.task_in_slot(ActorTaskSlot::Primary)) {
    const auto* task = radar.actor_tasks.state_in_slot(ActorTaskSlot::Primary);
    if (task == nullptr || task->family() != actor_task_dispatcher::ActorTaskRuntimeFamily::PortableRadar) {
      return std::string("Graph");
    }
    if (radar.portable_radar->deployment_word == COVERAGE_APPLIED) {
      // Asked before the withdrawal so that the returned text names the exact cause; a failure of
      // the withdrawal itself is reported with a default error.
      if (auto block = wrr_coverage_block(cache)) return fmt::format("Coverage({})", block->to_string());
      if (!class49_terminal::withdraw_radar_coverage(cache, radar.position_raw(), fx)) {
        return fmt::format("Coverage({})", TerrainRadarError{}.to_string());
      }
    }
    // Cleared only after the withdrawal succeeded, so the word does not claim coverage that has
    // already been taken out.
    radar.portable_radar->deployment_word = 0;
  }
  // Last, because a block above must leave the tasks in place. Empty slots are skipped.
  for (const ActorTaskSlot slot : actor_task_owner::ACTOR_TASK_SLOTS) {
    if (radar.actor_tasks.task_in_slot(slot)) radar.actor_tasks.clear_slot_with_retirement(slot);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> retire_world_radars(entity::EntityManager* store, resource_cache::ResourceCache& cache,
                                               world_fx::WorldFx& fx) {
  if (store == nullptr) return std::nullopt;
  // A retirement changes the radar and the terrain radar, never the store's
  // list, so the list is walked in place; each id is looked up as the store
  // finds it.
  for (std::size_t i = 0; i < store->entities().size(); ++i) {
    entity::Entity* e = store->find_entity(store->entities()[i].id);
    if (e == nullptr || !wrr_is_portable_radar(*e)) continue;
    if (auto block = wrr_retire(*e, cache, fx)) {
      fmt::print(stderr, "World teardown: Portable Radar coverage removal blocked: {}\n", *block);
      // Ends the walk at the first block; later radars are not even looked at.
      return block;
    }
  }
  return std::nullopt;
}

}  // namespace qel_game::world_radar_retirement
