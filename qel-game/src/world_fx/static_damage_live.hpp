#pragma once

// The static object that stands on a terrain cell of the current level, as
// the static damage decisions see it: its static kind, the collision radius
// and effect extent of the model it shows, and its cell's terrain type and
// height bytes. Also the four-corner ground height of a cell.
//
// The current level is the newest layer of the resource cache that is a
// level; its terrain holds the cells. Object descriptors come from the newest
// layer of any kind that carries a table of them.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "qel_formats/terrain.hpp"
#include "qel_game/world_fx/static_damage.hpp"
#include "qel_game/world_fx/static_terrain_burn.hpp"

namespace qel_game::resource_cache {
class ResourceCache;
}

namespace qel_game::static_damage_live {

using static_damage::StaticDamageTarget;
using static_damage::StaticDamageTargetState;

// Why the object of a cell could not be looked up.
namespace lookup_error {
struct BurnCallback {
  static_terrain_burn::StaticTerrainBurnFailure failure;
  friend bool operator==(const BurnCallback&, const BurnCallback&) = default;
};
struct MissingCurrentLevelTerrain {
  friend constexpr bool operator==(MissingCurrentLevelTerrain, MissingCurrentLevelTerrain) = default;
};
struct IncompleteCurrentLevelTerrain {
  std::uint16_t cell = 0;
  std::size_t required_index = 0;
  std::size_t cell_count = 0;
  friend constexpr bool operator==(const IncompleteCurrentLevelTerrain&, const IncompleteCurrentLevelTerrain&) = default;
};
struct MissingTerrainObjectTable {
  friend constexpr bool operator==(MissingTerrainObjectTable, MissingTerrainObjectTable) = default;
};
struct MissingTerrainObjectDescriptor {
  std::uint8_t attribute = 0;  // the object index
  std::size_t record_count = 0;
  friend constexpr bool operator==(const MissingTerrainObjectDescriptor&,
                                   const MissingTerrainObjectDescriptor&) = default;
};
struct MissingGlobalModel {
  std::uint16_t model_id = 0;
  friend constexpr bool operator==(const MissingGlobalModel&, const MissingGlobalModel&) = default;
};
}  // namespace lookup_error

using CurrentStaticDamageLookupError =
    std::variant<lookup_error::BurnCallback, lookup_error::MissingCurrentLevelTerrain,
                 lookup_error::IncompleteCurrentLevelTerrain, lookup_error::MissingTerrainObjectTable,
                 lookup_error::MissingTerrainObjectDescriptor, lookup_error::MissingGlobalModel>;
// `MissingGlobalModel { model_id: 12 }`, ...
std::string debug_text(const CurrentStaticDamageLookupError& error);

// The static object at `cell` of the current level; none when the cell has no object.
std::expected<std::optional<StaticDamageTarget>, CurrentStaticDamageLookupError> resolve_current_static_damage_target(
    const resource_cache::ResourceCache& cache, std::uint16_t cell);

// The ground height of a cell in raw units: the four signed height bytes of
// the cell and its neighbours in +x and +z (wrapping at 256), added, × 8.
// `cells` must be the whole 256 × 256 table.
std::int32_t four_corner_terrain_y_raw(std::span<const qel_formats::terrain::TerrainCell> cells, std::uint16_t cell);

}  // namespace qel_game::static_damage_live
