#pragma once

// What every tick of one actor pass reads of the loaded level alike: the
// level layer, the terrain collision context and the global models the ticks
// look up. The pass works them out once at its start. Ticks edit the level's
// cells and radar but bring in or take out no layer, and every other piece of
// these lives in the layers; a tick still takes them only while the cache
// holds the layers they came from (its models stamp), and checked builds
// compare each answer with a fresh lookup.

#include <array>
#include <cstddef>
#include <cstdint>

#include "qel_game/data/resource_cache.hpp"
#include "qel_game/world_fx/terrain_collision_context.hpp"

namespace qel_game::specialized_actor_task_production {

class PassLevel {
 public:
  PassLevel() = default;
  explicit PassLevel(const resource_cache::ResourceCache& cache);

  // Whether the answers stand for `cache` as it is now.
  bool holds_for(const resource_cache::ResourceCache& cache) const {
    return cache_ == &cache && stamp_ == cache.models_stamp();
  }

  // The same answers as the cache's own lookups while `holds_for` the cache;
  // none given: the cache's lookups.
  static const resource_cache::CacheLayer* level_layer(const PassLevel* pass,
                                                       const resource_cache::ResourceCache& cache);
  static world_fx::TerrainCollisionContext collision(const PassLevel* pass, const resource_cache::ResourceCache& cache);
  static const qel_formats::models::ModelEntry* global_model(const PassLevel* pass,
                                                             const resource_cache::ResourceCache& cache,
                                                             std::uint64_t number);

 private:
  struct KeptModel {
    std::uint64_t number = 0;
    const qel_formats::models::ModelEntry* entry = nullptr;
  };

  const resource_cache::ResourceCache* cache_ = nullptr;
  std::uint64_t stamp_ = 0;
  const resource_cache::CacheLayer* level_layer_ = nullptr;
  world_fx::TerrainCollisionContext collision_{};
  // The models asked for so far, first asked first; past the last kept one
  // the cache is asked each time.
  mutable std::array<KeptModel, 8> models_{};
  mutable std::size_t model_count_ = 0;
};

}  // namespace qel_game::specialized_actor_task_production
