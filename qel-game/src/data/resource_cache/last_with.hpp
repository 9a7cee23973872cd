#pragma once

// The newest record of the cache that carries a given part of a level: each
// load stacks its records on the ones before, so the newest one that carries
// the part is the one that holds for the level.

#include "qel_game/data/resource_cache.hpp"

namespace qel_game::resource_cache {

// The newest record of `cache` that carries `part` (e.g.
// `&level::LevelState::terrain`); none when no record does.
template <class Part>
const CacheLayer* last_with(const ResourceCache& cache, Part part) {
  const auto& layers = cache.layers();
  for (auto it = layers.rbegin(); it != layers.rend(); ++it)
    if ((it->level.*part).has_value()) return &*it;
  return nullptr;
}

}  // namespace qel_game::resource_cache
