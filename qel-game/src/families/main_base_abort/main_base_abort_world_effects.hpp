#pragma once

// What the level abort does to the level itself: the undo record it keeps of
// the resource cache's terrain while it runs, the darkening of the terrain
// and the marking of its static objects, and the cells it clears of their
// objects as actors leave by the alternate cleanup.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "qel_formats/terrain.hpp"
#include "qel_formats/world_random.hpp"
#include "qel_game/data/resource_cache.hpp"

namespace qel_game::main_base_abort_production {

// The undo record of the cache's terrain, radar, journal length and terrain
// flags. Ended without a commit, it puts them back as they were.
class MainBaseAbortResourceTransaction {
 public:
  explicit MainBaseAbortResourceTransaction(resource_cache::ResourceCache& cache);
  MainBaseAbortResourceTransaction(const MainBaseAbortResourceTransaction&) = delete;
  MainBaseAbortResourceTransaction& operator=(const MainBaseAbortResourceTransaction&) = delete;
  ~MainBaseAbortResourceTransaction();

  void commit() { committed_ = true; }
  bool committed() const { return committed_; }

 private:
  resource_cache::ResourceCache& cache_;
  std::optional<std::uint64_t> level_stamp_{};  // the level layer the saved terrain belongs to
  std::optional<std::size_t> journal_length_{};
  std::optional<qel_formats::terrain::TerrainGrid> terrain_{};
  std::optional<gameplay_radar::TerrainRadar> radar_{};
  bool terrain_darkness_applied_ = false;
  bool terrain_changed_ = false;
  bool committed_ = false;
};

// The terrain's darkening: the counts it made, and whether it ran.
struct MainBaseAbortTerrainReport {
  bool transformed = false;
  std::uint64_t darkened_light_cells = 0;
  std::uint64_t activated_object_cells = 0;
  std::uint64_t calls = 0;
  std::uint64_t kind10_draws = 0;
  friend constexpr bool operator==(const MainBaseAbortTerrainReport&, const MainBaseAbortTerrainReport&) = default;
};

// Darkens every cell of the current level by five light steps and marks the
// object of every cell whose kind is not 8 destroyed, each kind-10 object
// drawing once from `random`; the marks go to the cell journal when there is
// one. Runs once a level: none when the cache has darkened it already or
// holds no level, and then nothing changes. `needs_terrain`: a level
// without terrain cells counts as no level (else as one with no cells).
std::optional<MainBaseAbortTerrainReport> darken_main_base_abort_terrain(resource_cache::ResourceCache& cache,
                                                                         qel_formats::world_random::WorldRandom& random,
                                                                         bool needs_terrain);

struct MainBaseAbortClearedCell {
  std::uint16_t cell = 0;  // key: x cell | z cell << 8
  std::uint8_t old_attribute = 0;
  friend constexpr bool operator==(const MainBaseAbortClearedCell&, const MainBaseAbortClearedCell&) = default;
};

// The world effects the abort publishes: the cells it cleared and whether
// that changed the terrain.
class MainBaseAbortWorldEffects {
 public:
  explicit MainBaseAbortWorldEffects(resource_cache::ResourceCache& cache) : cache_(&cache) {}

  // Clears the object of the cell `key` (the current level's), journals the
  // old attribute and lists the cell.
  void clear_and_publish_old_terrain_attribute(std::uint16_t key);

  const std::vector<MainBaseAbortClearedCell>& cleared() const { return cleared_; }
  bool terrain_changed() const { return terrain_changed_; }

 private:
  resource_cache::ResourceCache* cache_;
  std::vector<MainBaseAbortClearedCell> cleared_{};
  bool terrain_changed_ = false;
};

// The nine cell keys around an alternate-cleanup actor's attach point: x
// cell −1, 0, +1 (outer) by z cell −1, 0, +1 (inner), wrapping at 256.
std::array<std::uint16_t, 9> main_base_abort_cleanup_cells(std::uint64_t position_raw, std::int16_t dx, std::int16_t dz);

}  // namespace qel_game::main_base_abort_production
