#pragma once

// A small level for the terrain effects: flat ground with a sea, static
// objects of chosen kinds on chosen cells, burned models with height offsets
// in system overlay 2, a radar in the cache, and the world's static damage
// scheduler. Header only: the test kit itself does
// not link the game component.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "qel_formats/models.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/world_fx/static_damage.hpp"
#include "qel_game/world_fx/static_terrain_burn.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/extent_models.hpp"
#include "testkit/terrain_grid.hpp"

namespace testkit {

// The programs a static damage scheduler holds, as (cell key, program), in queue order.
inline std::vector<std::pair<std::uint16_t, std::uint32_t>> started_programs(
    const qel_game::static_damage::StaticDamageScheduler& scheduler) {
  std::vector<std::pair<std::uint16_t, std::uint32_t>> started;
  for (const auto& entry : scheduler.queued()) started.emplace_back(entry.cell, entry.program);
  return started;
}

// Object index n (1 to 255) shows models 4n to 4n + 3 (variant = 1 if
// burned + 2 if infected); model m stands m raw units above the ground, and
// no model from MODEL_COUNT on is loaded. The level's ground is at height
// step `ground`, its sea at `sea_raw`.
struct TerrainEffectsWorld {
  static constexpr std::size_t MODEL_COUNT = 1024;

  qel_game::resource_cache::ResourceCache cache{model_overlays()};
  qel_game::world_fx::WorldFx fx;
  qel_game::static_damage::StaticDamageScheduler scheduler;
  std::vector<qel_game::entity::Entity> entities;

  explicit TerrainEffectsWorld(std::int8_t ground = 10, std::int16_t sea_raw = 0, std::uint32_t world_style = 1,
                               std::uint32_t sea_kind = 0) {
    qel_game::level::LevelState level;
    level.terrain = terrain_grid(flat_terrain(ground, sea_raw));
    level.anim_frames.emplace(256);
    for (std::size_t n = 0; n < 256; ++n) {
      const auto base = static_cast<std::uint16_t>(4 * n);
      (*level.anim_frames)[n].frames = {base, static_cast<std::uint16_t>(base + 1),
                                        static_cast<std::uint16_t>(base + 2), static_cast<std::uint16_t>(base + 3)};
    }
    level.level_desc.emplace();
    level.level_desc->header[qel_formats::levels::draw_field::WORLD_STYLE] = static_cast<std::uint8_t>(world_style);
    level.level_desc->header[qel_formats::levels::sea_field::WAVE_MODE] = static_cast<std::uint8_t>(sea_kind);
    cache.append_level(std::move(level));
    for (int i = 0; i < 8; ++i) fx.advance_frame_pacing(20000);  // full density
  }

  static std::vector<qel_game::level::LevelState> model_overlays() { return extent_model_overlays(MODEL_COUNT); }

  qel_formats::terrain::TerrainGrid& terrain() { return *cache.level_terrain(); }
  std::vector<qel_formats::anim_frames::AnimFrameRecord>& objects() {
    return *const_cast<qel_game::level::LevelState&>(cache.level_layer()->level).anim_frames;
  }
  qel_formats::terrain::TerrainCell& cell(std::uint8_t x, std::uint8_t z) {
    return terrain().cells[std::size_t{x} << 8 | z];
  }
  // Object `object` of static kind `kind` on cell (x, z); gives the cell key.
  std::uint16_t place(std::uint8_t x, std::uint8_t z, std::uint8_t object, std::uint32_t kind,
                      std::uint8_t attribute = 0) {
    objects()[object].value = kind;
    cell(x, z)[1] = object;
    cell(x, z)[2] = attribute;
    return qel_game::static_terrain_burn::cell_key(x, z);
  }
  // A radar over the whole map with every coverage level at `level`.
  qel_game::gameplay_radar::TerrainRadar& install_radar(std::int32_t radius, std::uint8_t strength,
                                                        std::uint8_t level = 9) {
    qel_game::gameplay_radar::TerrainRadar radar;
    radar.coverage.assign(256 * 256 / 2, static_cast<std::uint8_t>(level | level << 4));
    radar.raster.assign(256 * 256, 0);
    radar.coverage_radius = radius;
    radar.shade_base = 20;
    radar.shade_gain = 0;
    radar.coverage_peak = strength;
    cache.terrain_radar = std::move(radar);
    return *cache.terrain_radar;
  }
};

}  // namespace testkit
