#pragma once

// Global models whose extent (header bytes 8-9) is their own number, so that
// a test reads back which model a path measured: models 0 .. count − 1 of the
// shared models' overlay, as a resource cache's preload. Header only.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qel_game/data/resource_cache.hpp"

namespace testkit {

inline std::vector<qel_game::level::LevelState> extent_model_overlays(std::size_t count) {
  qel_game::level::LevelState models;
  models.system_id = 2;
  models.models.emplace();
  models.models->entries.resize(count);
  for (std::size_t m = 0; m < count; ++m) {
    models.models->entries[m].plane_info = static_cast<std::uint32_t>(m) << 16;
    models.models->entries[m].index = m;
  }
  std::vector<qel_game::level::LevelState> preload;
  preload.push_back(std::move(models));
  return preload;
}

}  // namespace testkit
