#pragma once

// Resource caches holding the models a test wants. A cache's layers never
// change once they are in it (what it works out of a layer's models is kept
// with the layer), so a test that wants other models builds the cache again
// with them: the same layers in the same order, the layers that hold the
// models replaced by copies holding the new entries. Header only: the test
// kit itself does not link the game component.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "qel_formats/models.hpp"
#include "qel_game/data/resource_cache.hpp"

namespace testkit {

// `count` models, each indexed by its place and named `prefix` followed by
// that place ("base0", "base1", ...): the models of a test's overlay.
inline qel_formats::models::ModelCollection named_models(std::size_t count, const std::string& prefix) {
  qel_formats::models::ModelCollection models;
  for (std::size_t i = 0; i < count; ++i) {
    qel_formats::models::ModelEntry entry;
    entry.index = i;
    entry.name = prefix + std::to_string(i);
    models.entries.push_back(std::move(entry));
  }
  return models;
}

// A model to stand under global model number `number`.
struct CacheModel {
  std::uint64_t number = 0;
  qel_formats::models::ModelEntry entry;
};

// Builds `cache` again with each of `models` in place of the model the cache
// held under its number (the entry keeps that model's index within its
// overlay). The level's per-level state (radar, cell journal, sea refresh,
// terrain flags) goes over to the new cache. Every number must be one the
// cache holds a model for.
inline void replace_cache_models(qel_game::resource_cache::ResourceCache& cache, std::vector<CacheModel> models) {
  using qel_game::resource_cache::CacheLayer;
  using qel_game::resource_cache::CacheLayerKind;
  using qel_game::resource_cache::ResourceCache;
  std::vector<CacheLayer> layers = cache.layers();
  for (CacheModel& model : models) {
    const qel_formats::models::ModelEntry* held = cache.global_model(model.number);
    if (held == nullptr) throw std::invalid_argument("no model " + std::to_string(model.number) + " to replace");
    bool placed = false;
    for (std::size_t i = 0; i < layers.size() && !placed; ++i) {
      const auto& models_of = cache.layers()[i].level.models;
      if (!models_of || models_of->entries.empty()) continue;
      const auto* first = models_of->entries.data();
      if (held < first || held >= first + models_of->entries.size()) continue;
      model.entry.index = held->index;
      layers[i].level.models->entries[static_cast<std::size_t>(held - first)] = std::move(model.entry);
      placed = true;
    }
  }
  std::vector<qel_game::level::LevelState> preload;
  for (CacheLayer& layer : layers) {
    if (layer.kind == CacheLayerKind::Preload) preload.push_back(std::move(layer.level));
  }
  ResourceCache rebuilt(std::move(preload), cache.preload_tables());
  for (CacheLayer& layer : layers) {
    if (layer.kind == CacheLayerKind::Auxiliary) rebuilt.add_auxiliary(std::move(layer.level), layer.origin);
  }
  for (CacheLayer& layer : layers) {
    if (layer.kind == CacheLayerKind::Level) rebuilt.append_level(std::move(layer.level));
  }
  rebuilt.terrain_radar = std::move(cache.terrain_radar);
  rebuilt.network_cell_journal = std::move(cache.network_cell_journal);
  rebuilt.sea_refresh_header = cache.sea_refresh_header;
  rebuilt.sea_refresh_start_row = cache.sea_refresh_start_row;
  rebuilt.sea_refresh_row = cache.sea_refresh_row;
  rebuilt.terrain_darkness_applied = cache.terrain_darkness_applied;
  rebuilt.terrain_changed = cache.terrain_changed;
  cache = std::move(rebuilt);
}

// The same for one model: the one the cache holds under `number`, as
// `change` leaves a copy of it.
template <class Change>
void change_cache_model(qel_game::resource_cache::ResourceCache& cache, std::uint64_t number, Change&& change) {
  const qel_formats::models::ModelEntry* held = cache.global_model(number);
  if (held == nullptr) throw std::invalid_argument("no model " + std::to_string(number) + " to change");
  qel_formats::models::ModelEntry entry = *held;
  std::forward<Change>(change)(entry);
  replace_cache_models(cache, {{number, std::move(entry)}});
}

// The cache's level as `change` leaves a copy of it: the copy takes the
// level layer's place, as a level brought in again would, so nothing kept of
// the old layer is taken for the new one. References into the old layer go
// with it. The cache must hold a level.
template <class Change>
void change_cache_level(qel_game::resource_cache::ResourceCache& cache, Change&& change) {
  const qel_game::resource_cache::CacheLayer* layer = cache.level_layer();
  if (layer == nullptr) throw std::invalid_argument("no level to change");
  qel_game::level::LevelState level = layer->level;
  std::forward<Change>(change)(level);
  cache.append_level(std::move(level));
}

}  // namespace testkit
