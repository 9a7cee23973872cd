/*
 * Turns a terrain cell key into the damage target standing there, by going from the cell's bytes
 * to an object record, from the record to a model, and from the model to its radius and extent.
 * Each missing link on that path has its own error, which debug_text renders for messages. The
 * four-corner height is independent of the lookup and reads only the height bytes.
 */
#include "qel_game/world_fx/static_damage_live.hpp"

#include <fmt/format.h>

#include "qel_core/debug_form.hpp"
#include "qel_core/fatal.hpp"
#include "qel_core/overloaded.hpp"
#include "qel_game/data/resource_cache.hpp"

namespace qel_game::static_damage_live {

namespace stb = static_terrain_burn;

std::string debug_text(const CurrentStaticDamageLookupError& error) {
  // The visit needs a lambda for each alternative, so an error type added to the variant without
  // one here doesn't compile.
  return std::visit(
      qel_core::Overloaded{
          [](const lookup_error::BurnCallback& e) { return "BurnCallback(" + stb::debug_text(e.failure) + ")"; },
          [](const lookup_error::MissingCurrentLevelTerrain&) { return std::string("MissingCurrentLevelTerrain"); },
          [](const lookup_error::IncompleteCurrentLevelTerrain& e) {
            return qel_core::DebugStruct("IncompleteCurrentLevelTerrain")
                .field("cell", e.cell)
                .field("required_index", e.required_index)
                .field("cell_count", e.cell_count)
                .finish();
          },
          [](const lookup_error::MissingTerrainObjectTable&) { return std::string("MissingTerrainObjectTable"); },
          [](const lookup_error::MissingTerrainObjectDescriptor& e) {
            return qel_core::DebugStruct("MissingTerrainObjectDescriptor")
                .field("attribute", e.attribute)
                .field("record_count", e.record_count)
                .finish();
          },
          [](const lookup_error::MissingGlobalModel& e) {
            return qel_core::DebugStruct("MissingGlobalModel").field("model_id", e.model_id).finish();
          },
      },
      error);
}

std::expected<std::optional<StaticDamageTarget>, CurrentStaticDamageLookupError> resolve_current_static_damage_target(
    const resource_cache::ResourceCache& cache, std::uint16_t cell) {
  const resource_cache::CacheLayer* level = cache.level_layer();
  if (level == nullptr || !level->level.terrain) return std::unexpected(lookup_error::MissingCurrentLevelTerrain{});
  const auto& cells = level->level.terrain->cells;
  const std::size_t index = stb::cell_index(cell);
  // Only the one cell asked for has to exist; a short table is an error just for keys beyond its
  // end.
  if (index >= cells.size()) {
    return std::unexpected(lookup_error::IncompleteCurrentLevelTerrain{cell, index, cells.size()});
  }
  const qel_formats::terrain::TerrainCell& c = cells[index];
  const std::uint8_t object = c[1];
  // Tested before the object table is fetched, so an empty cell is a plain "none" even when no
  // table is loaded.
  if (object == 0) return std::nullopt;
  const auto* objects = stb::newest_object_records(cache);
  if (objects == nullptr) return std::unexpected(lookup_error::MissingTerrainObjectTable{});
  if (object >= objects->size()) {
    return std::unexpected(lookup_error::MissingTerrainObjectDescriptor{object, objects->size()});
  }
  const auto& descriptor = (*objects)[object];
  // The attribute byte selects which of the record's frames the cell shows, so the radius and
  // extent below belong to the model for the object's present state.
  const std::uint16_t model_id = descriptor.frames[stb::object_variant(c[2])];
  const qel_formats::models::ModelEntry* model = cache.global_model(model_id);
  if (model == nullptr) return std::unexpected(lookup_error::MissingGlobalModel{model_id});
  // The effect extent is the upper 16 bits of plane_info: 0x00280003 would give 0x28. The type and
  // height bytes are copied as they stand now, so a target kept across a change of the cell goes
  // stale.
  return StaticDamageTarget{.state = {.kind_index = descriptor.value,
                                      .collision_radius_raw = model->collision_radius,
                                      .effect_extent_raw = static_cast<std::uint16_t>(model->plane_info >> 16),
                                      .terrain_type = c[2],
                                      .terrain_height_byte = c[0]},
                            .cell = cell};
}

std::int32_t four_corner_terrain_y_raw(std::span<const qel_formats::terrain::TerrainCell> cells, std::uint16_t cell) {
  // A whole table is demanded up front because the wrapped neighbours may lie anywhere in it; any
  // other size stops the program instead of returning an error.
  if (cells.size() != qel_formats::terrain::CELL_COUNT) {
    qel_core::fatal_stop(fmt::format("four-corner height of cell {:#06x} needs the whole terrain", cell));
  }
  const std::uint8_t x = stb::key_x(cell);
  const std::uint8_t z = stb::key_z(cell);
  std::int32_t sum = 0;
  for (const std::uint8_t dx : {0, 1}) {
    for (const std::uint8_t dz : {0, 1}) {
      // The casts wrap the neighbours at the map's edge: for x = 255 the +1 corner is column 0.
      const std::size_t index = stb::cell_index(stb::cell_key(static_cast<std::uint8_t>(x + dx),
                                                              static_cast<std::uint8_t>(z + dz)));
      // Height bytes are signed, so 0xFC counts as -4. Corners of 10, 10, 12 and -4 add up to 28
      // and give 224.
      sum += static_cast<std::int8_t>(cells[index][0]);
    }
  }
  // The same as 32 times the mean of the corners, without losing the fraction a division would
  // drop.
  return sum * 8;
}

}  // namespace qel_game::static_damage_live
