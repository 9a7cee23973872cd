#pragma once

// What the level abort does to the level itself: the undo record it keeps of
// the resource cache's terrain while it runs, the darkening of the terrain
// and the marking of its static objects, and the cells it clears of their
// objects as actors leave by the alternate cleanup.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qel_formats/terrain.hpp"
#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/hits/intro2_radial.hpp"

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

// The world effects the abort publishes: the cells it cleared, the static
// objects its blasts reached, and whether either changed the terrain.
class MainBaseAbortWorldEffects {
 public:
  explicit MainBaseAbortWorldEffects(resource_cache::ResourceCache& cache) : cache_(&cache) {}
  MainBaseAbortWorldEffects(resource_cache::ResourceCache& cache, static_damage::StaticDamageScheduler& burns)
      : cache_(&cache), burns_(&burns) {}

  // Clears the object of the cell `key` (the current level's), journals the
  // old attribute and lists the cell.
  void clear_and_publish_old_terrain_attribute(std::uint16_t key);

  // A blast's effect on the static objects about `position_raw`, planned
  // without changing anything: none when a cell in reach cannot be read,
  // whose failure is then kept as the last block.
  std::optional<intro2_radial::StaticRadialPlan> preflight_static_radial(
      std::uint64_t position_raw, const radial_damage::RadialDamageTemplate& request);
  // Damages the planned objects in order and lists each outcome. A failed
  // immediate burn stops the plan there and is kept as a burn failure.
  void commit_static_radial(world_fx::WorldFx& fx, const intro2_radial::StaticRadialPlan& plan);

  // The level the effects change and the burns their blasts start (none
  // where the effects were made without them).
  resource_cache::ResourceCache& cache() const { return *cache_; }
  static_damage::StaticDamageScheduler* burns() const { return burns_; }

  const std::vector<MainBaseAbortClearedCell>& cleared() const { return cleared_; }
  const std::vector<static_damage::StaticDamageOutcome>& static_outcomes() const { return static_outcomes_; }
  bool terrain_changed() const { return terrain_changed_; }
  const std::optional<intro2_radial::CurrentStaticDamageLookupError>& last_block() const { return last_block_; }
  // "Main Base static burn callback blocked: " and the failure, one a burn.
  const std::vector<std::string>& burn_failures() const { return burn_failures_; }

 private:
  resource_cache::ResourceCache* cache_;
  static_damage::StaticDamageScheduler* burns_ = nullptr;
  std::vector<MainBaseAbortClearedCell> cleared_{};
  std::vector<static_damage::StaticDamageOutcome> static_outcomes_{};
  std::optional<intro2_radial::CurrentStaticDamageLookupError> last_block_{};
  std::vector<std::string> burn_failures_{};
  bool terrain_changed_ = false;
};

// What an actor's Sub-N runtime gives the alternate cleanup: nothing (its
// activity cannot be read, or an active runtime came without its offset;
// nothing changed), no cells (inactive: its clock wound back), or the nine
// cells about its attach point (active: its clock wound back).
struct MainBaseAbortCleanupCells {
  enum class Kind : std::uint8_t { Unavailable, NoCells, Cells };
  Kind kind = Kind::Unavailable;
  std::array<std::uint16_t, 9> keys{};
  friend constexpr bool operator==(const MainBaseAbortCleanupCells&, const MainBaseAbortCleanupCells&) = default;
};
// The attach offset of a Sub-N runtime (dx, dy, dz raw; dy is not used).
using SubNAttachOffset = std::array<std::int16_t, 3>;
// The runtime's flag is its activity: 0 inactive, 1 active, any other unreadable.
MainBaseAbortCleanupCells commit_main_base_abort_alternate_cleanup(entity::SubNRecord& runtime, std::uint64_t position_raw,
                                                                   const std::optional<SubNAttachOffset>& offset);

// The nine cell keys around an alternate-cleanup actor's attach point: x
// cell −1, 0, +1 (outer) by z cell −1, 0, +1 (inner), wrapping at 256.
std::array<std::uint16_t, 9> main_base_abort_cleanup_cells(std::uint64_t position_raw, std::int16_t dx, std::int16_t dz);

}  // namespace qel_game::main_base_abort_production
