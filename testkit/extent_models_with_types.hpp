#pragma once

// The global models of `extent_model_overlays` (each model's extent its own
// number) with entity-type records in the same overlay's collision section,
// each as the reader decodes the record written for it: the shared overlay
// of a family whose hit or death reads its models and its types' records.
// Header only.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "qel_formats/collision.hpp"
#include "testkit/extent_models.hpp"
#include "testkit/level_one_types.hpp"

namespace testkit {

inline std::vector<qel_game::level::LevelState> extent_models_with_types(
    std::size_t model_count, const std::vector<std::pair<std::uint32_t, CollisionSpec>>& types) {
  std::vector<qel_game::level::LevelState> overlay = extent_model_overlays(model_count);
  qel_formats::collision::CollisionModel& table = overlay.front().collision.emplace();
  for (const auto& [type, record] : types) {
    if (table.entries.size() <= type) table.entries.resize(type + 1);
    table.entries[type] = entry_as_read(record);
  }
  return overlay;
}

}  // namespace testkit
