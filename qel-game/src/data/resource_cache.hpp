#pragma once

// Game data as the game holds it: the resource cache, overlays as loaded and
// decoded, and the session over one installation. It may include the
// component readers and the renderer's resource types; never main/.

// Every overlay a run has loaded, and the global lookups through which the rest
// of the game reaches shared data: models, entity types, strings, palette
// entries, sound tables and the layout values of the display tiers. Beside the
// level's data it keeps the level's radar rasters, the journal of terrain cell
// edits and two terrain flags.
//
// Lookups never read files: they scan the layers in memory. Every global lookup
// is keyed by a system overlay id, never by load order, and for each id takes
// the newest layer that carries it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qel_formats/world_random.hpp"
#include "qel_game/presentation/gameplay_radar.hpp"
#include "qel_game/data/level.hpp"
#include "qel_game/data/resource_cache/system_layout.hpp"

namespace qel_game::resource_cache {

using level::LevelState;
using system_layout::LayoutPart;
using system_layout::LayoutPoint;

enum class CacheLayerKind : std::uint8_t { Preload = 0, Auxiliary = 1, Level = 2 };

// A number no other layer made in this process has: what lets a cache of
// derived data tell a replaced layer from the one it replaced.
std::uint64_t next_layer_stamp();

struct CacheLayer {
  LevelState level;                  // with its system overlay id, if any
  std::optional<LayoutPart> origin;  // only for auxiliary overlays of a high display tier
  CacheLayerKind kind = CacheLayerKind::Preload;
  std::uint64_t stamp = next_layer_stamp();  // copies keep it: they hold the same data
};

// One journaled terrain cell edit, for network play.
struct NetworkCellChange {
  std::uint8_t list = 0;               // 1: bit 3 of the flag byte changed; 2: the object byte changed
  std::array<std::uint8_t, 2> cell{};  // x cell, z cell
  std::uint8_t value = 0;
  std::uint8_t flags = 0;      // the flag byte as the edit leaves it
  std::uint8_t attribute = 0;  // the object byte (before the edit for list 1)

  friend bool operator==(const NetworkCellChange&, const NetworkCellChange&) = default;
};

// Terrain cell coordinates: x cell, z cell.
using CellKey = std::array<std::uint8_t, 2>;

struct PaletteEntryWithSource {
  std::size_t local_index = 0;
  std::uint32_t source = 0;  // system overlay id
  const qel_formats::palette::ColorPaletteEntry* entry = nullptr;
};

struct NamedModel {
  std::uint64_t number = 0;
  const qel_formats::models::ModelEntry* entry = nullptr;
};

class ResourceCache;

// The beam step's view while the level's radar is out of the cache: the cache's
// layers and the detached radar, which may be absent.
struct DetachedRadarCoverage {
  const ResourceCache* cache = nullptr;
  std::optional<gameplay_radar::TerrainRadar> radar;

  // The radar is here, the newest terrain is complete and some layer has its objects.
  bool raster_resident() const;
};

class ResourceCache {
 public:
  // One preload layer per overlay of PRELOAD.DAT, in embedded order; the cache
  // also keeps PRELOAD.DAT's tables for the coverage report.
  explicit ResourceCache(std::vector<LevelState> preload, std::vector<std::vector<std::int32_t>> preload_tables = {});

  const std::vector<CacheLayer>& layers() const { return layers_; }
  const std::vector<std::vector<std::int32_t>>& preload_tables() const { return preload_tables_; }

  // --- layers ---------------------------------------------------------------
  std::vector<const CacheLayer*> preload() const;
  // Inserts an auxiliary layer directly after the newest preload or auxiliary
  // layer (at the front when there is none), so that the level stays last.
  void add_auxiliary(LevelState level, std::optional<LayoutPart> origin);
  // Removes the auxiliary layers whose system overlay id lies in [first, last].
  void remove_auxiliary_layers(std::uint32_t first, std::uint32_t last);
  // Removes every level layer and the level's radar; clears both terrain flags.
  // The journal and the sea refresh words stay.
  void unload_level();
  // Makes `level` the one level layer (any earlier one is removed first).
  void append_level(LevelState level);
  // The newest level layer, if any.
  const CacheLayer* level_layer() const;
  // The level layer's terrain, for the passes that change it in play; none without one.
  qel_formats::terrain::TerrainGrid* level_terrain();
  // The newest layer with system overlay id `id`, of any kind.
  const CacheLayer* newest_with_id(std::uint32_t id) const;
  // The newest layer, of any kind, in which section `section` (0 to 14) is present.
  const CacheLayer* newest_with_section(std::size_t section) const;

  // --- global lookups -------------------------------------------------------
  const qel_formats::models::ModelEntry* global_model(std::uint64_t number) const;
  // The same model with what pair classifications ask of it every time,
  // worked out once when its layer came into the cache.
  struct CollisionModel {
    const qel_formats::models::ModelEntry* entry = nullptr;  // null: the cache holds none
    // No collision walk of the model reads the variable banks it is handed.
    bool walk_reads_no_variables = false;
    // The model's collision program decoded; none when it does not decode.
    const qel_formats::models::collision_walk::KeptProgram* program = nullptr;
  };
  CollisionModel global_collision_model(std::uint64_t number) const;
  // A number that no other state of the global model lookups in this process
  // has: it is taken afresh whenever a layer comes or goes, and a copy of the
  // cache, whose lookups answer alike, keeps it. A model number stands for
  // the same model under the same stamp.
  std::uint64_t models_stamp() const { return models_stamp_; }
  std::optional<NamedModel> global_model_by_name(std::string_view name) const;
  const qel_formats::collision::CollisionEntry* global_entity_type(std::uint64_t number) const;
  // The four model words of every global entity type, in global order.
  std::vector<std::array<std::uint16_t, 4>> global_entity_model_table() const;
  std::optional<PaletteEntryWithSource> global_palette_entry_with_source(std::uint64_t number) const;
  std::vector<std::string_view> global_strings() const;
  std::optional<std::string_view> global_string(std::uint64_t number) const;
  std::vector<const qel_formats::anim_sound::AnimSoundTable*> global_sound_tables() const;

  // --- system layout values (resource_cache/system_layout.cpp) ----------------
  std::optional<std::uint32_t> system_data_value(std::uint32_t system_id, std::size_t index) const;
  std::optional<LayoutPoint> system_layout_point(std::size_t index) const;
  // Takes over both prepared layouts, or neither when either layer no longer
  // holds what the preparation saw.
  std::expected<system_layout::SystemLayoutOrigins, system_layout::SystemLayoutRefreshError>
  commit_high_system_layout_refresh(system_layout::PreparedHighSystemLayouts prepared);

  // --- terrain cell edits ---------------------------------------------------
  void set_level_terrain_object_attribute(CellKey cell, std::uint8_t value);
  void clear_level_terrain_object_attribute(CellKey cell);
  bool apply_burned_kind_10_transition(CellKey cell);
  // Burns or unburns a level cell (its flag byte's bit 3), journaling the
  // change; true when the bit changed.
  bool or_level_terrain_type_bits(CellKey cell);
  bool clear_level_terrain_type_bits(CellKey cell);
  void set_network_cell_journal(std::optional<std::vector<NetworkCellChange>> journal) {
    network_cell_journal = std::move(journal);
  }

  // --- terrain radar (gameplay_radar.cpp) -----------------------------------
  std::expected<std::uint32_t, gameplay_radar::TerrainRadarError> initialize_level_terrain_radar(
      qel_formats::world_random::WorldRandom& random);
  std::expected<std::uint32_t, gameplay_radar::TerrainRadarError> advance_radar_sea_refresh(
      qel_formats::world_random::WorldRandom& random);
  // Runs `step(cache, view)` with the radar taken out of the cache: the step
  // reaches it only through the view. It goes back in place afterwards.
  template <class Step>
  decltype(auto) with_detached_terrain_radar(Step&& step);

  // The report of what is loaded.
  std::string status() const;

  // Per-level state, read and written by the passes that own it.
  std::optional<gameplay_radar::TerrainRadar> terrain_radar;
  std::optional<std::vector<NetworkCellChange>> network_cell_journal;
  std::uint32_t sea_refresh_header = 0;
  std::uint32_t sea_refresh_start_row = 0;
  std::uint32_t sea_refresh_row = 0;
  bool terrain_darkness_applied = false;
  bool terrain_changed = false;

 private:
  static constexpr std::size_t kIndexedIds = 12;

  void reindex();
  qel_formats::terrain::TerrainCell* level_cell(CellKey cell);
  void journal(NetworkCellChange change);
  CacheLayer* mutable_newest_with_id(std::uint32_t id);

  std::vector<CacheLayer> layers_;
  std::vector<std::vector<std::int32_t>> preload_tables_;
  // Position of the newest layer for each of the ids 0 to 11 that the lookups use; -1 for none.
  std::array<int, kIndexedIds> newest_{};
  // The global model numbers each model base's newest layer holds, in the
  // order the lookup tries the bases; only bases whose layer holds models.
  // A layer's models never change once it is in the cache: what is worked
  // out of them goes over to the next index while the layer stays.
  struct ModelRange {
    std::uint64_t base = 0;
    std::size_t count = 0;
    std::size_t layer = 0;
    std::uint64_t layer_stamp = 0;  // the stamp of the layer it was worked out of
    // By model: its walks read no variables (1) or may (0).
    std::vector<std::uint8_t> walk_reads_no_variables;
    // By model: its collision program decoded, if it decodes.
    std::vector<qel_formats::models::KeptCollisionProgram> programs;
  };
  static constexpr std::size_t kModelBaseCount = 9;
  std::array<ModelRange, kModelBaseCount> model_ranges_{};
  std::size_t model_range_count_ = 0;
  std::uint64_t models_stamp_ = 0;
};

template <class Step>
decltype(auto) ResourceCache::with_detached_terrain_radar(Step&& step) {
  DetachedRadarCoverage view{this, std::move(terrain_radar)};
  terrain_radar.reset();
  struct PutBack {
    ResourceCache& cache;
    DetachedRadarCoverage& view;
    ~PutBack() { cache.terrain_radar = std::move(view.radar); }
  } put_back{*this, view};
  return std::forward<Step>(step)(*this, view);
}

}  // namespace qel_game::resource_cache
