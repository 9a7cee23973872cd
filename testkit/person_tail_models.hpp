#pragma once

// The system models a person's frame tail reads: model 558, the person's,
// with its bubble extent (the high half of its plane word) `extent`, among
// 600 blank models; with no extent, the 558 blank models before it alone.
// Header only.

#include <cstdint>
#include <optional>
#include <vector>

#include "qel_game/data/level.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_outer_tail.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace testkit {

inline std::vector<qel_game::level::LevelState> person_tail_models(
    std::optional<std::uint16_t> extent = qel_game::ordinary_type9_outer_tail::OUTER_TAIL_BUBBLE_EXTENT_RAW) {
  qel_game::level::LevelState overlay;
  overlay.name = "system models";
  overlay.system_id = 2;
  overlay.models.emplace();
  overlay.models->entries.resize(extent ? 600 : 558);
  for (std::size_t i = 0; i < overlay.models->entries.size(); ++i) overlay.models->entries[i].index = i;
  if (extent) overlay.models->entries[558].plane_info = std::uint32_t{*extent} << 16;
  std::vector<qel_game::level::LevelState> preload;
  preload.push_back(std::move(overlay));
  return preload;
}

// The level's records and the world a person's frame tail plays into: the
// system models above and a level over `terrain`, with its descriptor.
// `raise_ground(steps)` loads the level again with every cell `steps` height
// steps (32 raw units each) higher: the ground the tail snaps the person to,
// which the person's own mover does not read. `flood(sea)` loads it again
// with its sea at raw height `sea`, and `load(false)` without its descriptor
// (no bubble can then be born). `lose_ground()` loads a level with no ground
// at all: the tail cannot start until the next `load`.
struct PersonTailWorld {
  qel_game::resource_cache::ResourceCache cache{person_tail_models()};
  qel_game::world_fx::WorldFx fx;
  qel_formats::terrain::TerrainGrid ground;
  explicit PersonTailWorld(const qel_formats::terrain::TerrainGrid& terrain) : ground(terrain) { load(); }
  void raise_ground(std::int8_t steps) {
    for (auto& cell : ground.cells) cell[0] = static_cast<std::uint8_t>(static_cast<std::int8_t>(cell[0]) + steps);
    load();
  }
  void flood(std::int16_t sea, bool described = true) {
    const auto word = static_cast<std::uint16_t>(sea);
    ground.header[1] = static_cast<std::uint8_t>(word);
    ground.header[2] = static_cast<std::uint8_t>(word >> 8);
    load(described);
  }
  void lose_ground() {
    qel_game::level::LevelState level;
    level.name = "person's level, no ground";
    level.level_desc.emplace();
    cache.append_level(std::move(level));
  }
  void load(bool described = true) {
    qel_game::level::LevelState level;
    level.name = "person's level";
    level.terrain = ground;
    if (described) level.level_desc.emplace();
    cache.append_level(std::move(level));
  }
};

}  // namespace testkit
