#include "qel_game/scheduler/pass_level.hpp"

#include "qel_core/fatal.hpp"

namespace qel_game::specialized_actor_task_production {

namespace {

// Checked builds: the kept answer is the one `fresh` works out.
template <class T, class Fresh>
const T& checked(const T& kept, [[maybe_unused]] Fresh&& fresh) {
#ifndef NDEBUG
  if (!(kept == fresh())) qel_core::fatal_stop("the level changed within an actor pass");
#endif
  return kept;
}

}  // namespace

PassLevel::PassLevel(const resource_cache::ResourceCache& cache)
    : cache_(&cache),
      stamp_(cache.models_stamp()),
      level_layer_(cache.level_layer()),
      collision_(world_fx::TerrainCollisionContext::from_current_level_cache(cache)) {}

const resource_cache::CacheLayer* PassLevel::level_layer(const PassLevel* pass,
                                                         const resource_cache::ResourceCache& cache) {
  if (pass == nullptr || !pass->holds_for(cache)) return cache.level_layer();
  return checked(pass->level_layer_, [&] { return cache.level_layer(); });
}

world_fx::TerrainCollisionContext PassLevel::collision(const PassLevel* pass,
                                                       const resource_cache::ResourceCache& cache) {
  using world_fx::TerrainCollisionContext;
  if (pass == nullptr || !pass->holds_for(cache)) return TerrainCollisionContext::from_current_level_cache(cache);
  return checked(pass->collision_, [&] { return TerrainCollisionContext::from_current_level_cache(cache); });
}

const qel_formats::models::ModelEntry* PassLevel::global_model(const PassLevel* pass,
                                                               const resource_cache::ResourceCache& cache,
                                                               std::uint64_t number) {
  if (pass == nullptr || !pass->holds_for(cache)) return cache.global_model(number);
  for (std::size_t i = 0; i < pass->model_count_; ++i) {
    const KeptModel& kept = pass->models_[i];
    if (kept.number == number) return checked(kept.entry, [&] { return cache.global_model(number); });
  }
  const qel_formats::models::ModelEntry* entry = cache.global_model(number);
  if (pass->model_count_ < pass->models_.size()) pass->models_[pass->model_count_++] = {number, entry};
  return entry;
}

}  // namespace qel_game::specialized_actor_task_production
