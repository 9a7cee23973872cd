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

#include "qel_core/fatal.hpp"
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
  // (Inline: a tick outside any pass, as a bench runs it, pays only the
  // test for a pass.)
  static const resource_cache::CacheLayer* level_layer(const PassLevel* pass,
                                                       const resource_cache::ResourceCache& cache) {
    if (pass == nullptr || !pass->holds_for(cache)) return cache.level_layer();
    return checked(pass->level_layer_, [&] { return cache.level_layer(); });
  }
  static world_fx::TerrainCollisionContext collision(const PassLevel* pass, const resource_cache::ResourceCache& cache) {
    using world_fx::TerrainCollisionContext;
    if (pass == nullptr || !pass->holds_for(cache)) return TerrainCollisionContext::from_current_level_cache(cache);
    return checked(pass->collision_, [&] { return TerrainCollisionContext::from_current_level_cache(cache); });
  }
  static const qel_formats::models::ModelEntry* global_model(const PassLevel* pass,
                                                             const resource_cache::ResourceCache& cache,
                                                             std::uint64_t number) {
    if (pass == nullptr || !pass->holds_for(cache)) return cache.global_model(number);
    return pass->kept_global_model(cache, number);
  }

 private:
  // Checked builds: the kept answer is the one `fresh` works out.
  template <class T, class Fresh>
  static const T& checked(const T& kept, [[maybe_unused]] Fresh&& fresh) {
#ifndef NDEBUG
    if (!(kept == fresh())) qel_core::fatal_stop("the level changed within an actor pass");
#endif
    return kept;
  }
  const qel_formats::models::ModelEntry* kept_global_model(const resource_cache::ResourceCache& cache,
                                                           std::uint64_t number) const;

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
