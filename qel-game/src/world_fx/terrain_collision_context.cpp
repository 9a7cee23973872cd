/*
 * Builds the borrowed terrain view from a cache's level layer, using one completeness test for
 * both the availability query and the builder, so the two always agree. The result holds raw
 * pointers into the cache's layers and is usable only while those layers stay in place.
 */
#include "qel_game/world_fx/terrain_collision_context.hpp"

#include "qel_game/data/resource_cache.hpp"

namespace qel_game::world_fx {

namespace {

bool complete(const resource_cache::CacheLayer* level) {
  return level != nullptr && level->level.terrain && level->level.level_desc;
}

}  // namespace

bool TerrainCollisionContext::available_in(const resource_cache::ResourceCache& cache) {
  return complete(cache.level_layer());
}

TerrainCollisionContext TerrainCollisionContext::from_current_level_cache(const resource_cache::ResourceCache& cache) {
  const resource_cache::CacheLayer* level = cache.level_layer();
  if (!complete(level)) return {};
  TerrainCollisionContext context;
  context.terrain = &*level->level.terrain;
  if (const resource_cache::CacheLayer* objects = cache.newest_with_section(9)) {
    context.alternate_terrain = &*objects->level.anim_frames;
  }
  const std::uint64_t selectors = level->level.level_desc->ground_response_selectors();
  // Byte n of the packed selectors belongs to type n, lowest first: 0x0807060504030201 gives type
  // 0 the value 1 and type 7 the value 8.
  for (std::size_t type = 0; type < context.parameters.size(); ++type) {
    context.parameters[type] = static_cast<std::uint8_t>(selectors >> (8 * type));
  }
  context.surface_kind.fill(level->level.level_desc->water_response_selector());
  return context;
}

}  // namespace qel_game::world_fx
