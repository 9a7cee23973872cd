#include "qel_game/families/common/class49_terminal.hpp"

#include "qel_formats/terrain.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/world_fx/static_terrain_burn.hpp"

namespace qel_game::class49_terminal {

std::expected<void, std::string_view> withdraw_radar_coverage(resource_cache::ResourceCache& cache,
                                                              std::uint64_t position_raw, std::int32_t radius,
                                                              std::uint8_t strength, world_fx::WorldFx& fx) {
  const qel_formats::terrain::TerrainGrid* terrain = cache.level_terrain();
  if (!cache.terrain_radar || terrain == nullptr || terrain->cells.size() != qel_formats::terrain::CELL_COUNT ||
      static_terrain_burn::newest_object_records(cache) == nullptr || radius <= 0) {
    return std::unexpected(RADAR_COVERAGE);
  }
  const auto x = static_cast<std::uint8_t>(position_raw >> 8);
  const auto z = static_cast<std::uint8_t>(position_raw >> 40);
  static_terrain_burn::change_radar_coverage(cache, static_terrain_burn::cell_key(x, z), radius, strength, true, fx);
  return {};
}

}  // namespace qel_game::class49_terminal
