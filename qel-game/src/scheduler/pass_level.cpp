/*
 * Takes the stamp, the level layer and the collision context from the cache once, at construction,
 * and gathers global models lazily, each at its first lookup.
 */
#include "qel_game/scheduler/pass_level.hpp"

namespace qel_game::specialized_actor_task_production {

PassLevel::PassLevel(const resource_cache::ResourceCache& cache)
    : cache_(&cache),
      stamp_(cache.models_stamp()),
      level_layer_(cache.level_layer()),
      collision_(world_fx::TerrainCollisionContext::from_current_level_cache(cache)) {}

const qel_formats::models::ModelEntry* PassLevel::kept_global_model(const resource_cache::ResourceCache& cache,
                                                                    std::uint64_t number) const {
  for (std::size_t i = 0; i < model_count_; ++i) {
    const KeptModel& kept = models_[i];
    if (kept.number == number) return checked(kept.entry, [&] { return cache.global_model(number); });
  }
  const qel_formats::models::ModelEntry* entry = cache.global_model(number);
  // A null entry is kept like a found one, so asking again for a number without a model needs no
  // second lookup.
  if (model_count_ < models_.size()) models_[model_count_++] = {number, entry};
  return entry;
}

}  // namespace qel_game::specialized_actor_task_production
