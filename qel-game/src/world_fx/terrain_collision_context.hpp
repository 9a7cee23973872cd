#pragma once

// The current level's terrain as every terrain and water test of the world
// effects sees it, borrowed from the resource cache: the grid, the static
// object records and the level's surface-response selectors.

#include <array>
#include <cstdint>
#include <vector>

#include "qel_formats/anim_frames.hpp"
#include "qel_formats/terrain.hpp"

namespace qel_game::resource_cache {
class ResourceCache;
}

namespace qel_game::world_fx {

struct TerrainCollisionContext {
  const qel_formats::terrain::TerrainGrid* terrain = nullptr;
  const std::vector<qel_formats::anim_frames::AnimFrameRecord>* alternate_terrain = nullptr;
  std::array<std::uint8_t, 8> parameters{};    // ground-response selector of each terrain type
  std::array<std::uint8_t, 8> surface_kind{};  // the level's water-response selector, for every type

  // From the loaded level: empty without one, or when it lacks its terrain or
  // its description. The object records come from the newest layer that has them.
  static TerrainCollisionContext from_current_level_cache(const resource_cache::ResourceCache& cache);
  // Whether the loaded level gives a context with terrain, without building it.
  static bool available_in(const resource_cache::ResourceCache& cache);

  friend bool operator==(const TerrainCollisionContext&, const TerrainCollisionContext&) = default;
};

}  // namespace qel_game::world_fx
