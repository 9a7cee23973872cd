#pragma once

// A resource cache whose current level is a full grid of 65,536 cells in full
// light (flag byte 0xE0) with the static objects `objects` placed by cell
// index (x × 256 + z), and an object table of the given kinds (object 0, the
// empty cell, first): the land the level abort darkens.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "qel_game/data/resource_cache.hpp"

namespace testkit {

inline qel_game::resource_cache::ResourceCache lit_level_cache(
    const std::vector<std::uint32_t>& object_kinds, const std::vector<std::pair<std::size_t, std::uint8_t>>& objects) {
  qel_game::resource_cache::ResourceCache cache{std::vector<qel_game::resource_cache::LevelState>{}};
  qel_game::resource_cache::LevelState level;
  level.terrain.emplace();
  level.terrain->cells.assign(qel_formats::terrain::CELL_COUNT, {0, 0, 0xE0});
  for (const auto& [at, object] : objects) level.terrain->cells.at(at)[1] = object;
  level.anim_frames.emplace();
  level.anim_frames->push_back({});
  for (const std::uint32_t kind : object_kinds) level.anim_frames->push_back({{}, kind});
  cache.append_level(std::move(level));
  return cache;
}

}  // namespace testkit
