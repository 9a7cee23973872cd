/*
 * Works on the resource cache's level terrain for the length of an abort. The undo record copies
 * terrain, radar, flags and journal length when it is made and puts them back when it ends
 * uncommitted, so it has to exist before the darkening or the effects object touches the cache.
 * The darkening runs over the whole grid once, while the effects object clears single cells and
 * applies blasts, which are first planned and then committed. Cell changes are written straight
 * into the live grid and, where a journal exists, appended to it. The cleanup helpers at the end
 * work out which cells an actor's leaving clears.
 */
#include "qel_game/families/main_base_abort/main_base_abort_world_effects.hpp"

#include <variant>

#include "qel_core/fatal.hpp"
#include "qel_game/world_fx/static_terrain_burn.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::main_base_abort_production {

namespace {

using resource_cache::NetworkCellChange;

constexpr std::uint8_t DESTROYED_MARK = 0x08;
constexpr std::uint32_t UNMARKED_KIND = 8;
constexpr std::uint32_t BURNING_KIND = 10;
// The light is the top three bits of a cell's flag byte, 0 to 7, and the low five bits hold the
// other marks, DESTROYED_MARK among them.
constexpr unsigned LIGHT_SHIFT = 5;
constexpr std::uint8_t LIGHT_STEPS = 5;

// The index of a cell key (x | z << 8) in a grid: x × 256 + z.
std::size_t cell_index(std::uint16_t key) { return std::size_t{static_cast<std::uint8_t>(key)} << 8 | (key >> 8); }

}  // namespace

MainBaseAbortResourceTransaction::MainBaseAbortResourceTransaction(resource_cache::ResourceCache& cache)
    : cache_(cache), terrain_darkness_applied_(cache.terrain_darkness_applied), terrain_changed_(cache.terrain_changed) {
  if (cache.network_cell_journal) journal_length_ = cache.network_cell_journal->size();
  radar_ = cache.terrain_radar;
  // The grid is copied whole, and the layer's stamp with it, so that the destructor can tell
  // whether the level is still the same one. Without terrain both stay empty and no grid is put
  // back.
  if (const resource_cache::CacheLayer* level = cache.level_layer(); level != nullptr && level->level.terrain) {
    level_stamp_ = level->stamp;
    terrain_ = *level->level.terrain;
  }
}

MainBaseAbortResourceTransaction::~MainBaseAbortResourceTransaction() {
  if (committed_) return;
  if (level_stamp_) {
    // Only into the level it was taken from: a level the abort replaced keeps its own.
    const resource_cache::CacheLayer* level = cache_.level_layer();
    qel_formats::terrain::TerrainGrid* terrain = cache_.level_terrain();
    if (level != nullptr && level->stamp == *level_stamp_ && terrain != nullptr) *terrain = std::move(*terrain_);
  }
  // These go back whatever became of the level, unlike the grid above.
  cache_.terrain_darkness_applied = terrain_darkness_applied_;
  cache_.terrain_radar = std::move(radar_);
  cache_.terrain_changed = terrain_changed_;
  // The journal is cut back to its old length and not extended: entries added since the start fall
  // off the end, and a journal already shorter stays as it is.
  if (cache_.network_cell_journal && journal_length_ && cache_.network_cell_journal->size() > *journal_length_) {
    cache_.network_cell_journal->resize(*journal_length_);
  }
}

std::optional<MainBaseAbortTerrainReport> darken_main_base_abort_terrain(resource_cache::ResourceCache& cache,
                                                                         qel_formats::world_random::WorldRandom& random,
                                                                         bool needs_terrain) {
  if (cache.terrain_darkness_applied) return std::nullopt;
  const resource_cache::CacheLayer* level = cache.level_layer();
  if (level == nullptr || (needs_terrain && !level->level.terrain)) return std::nullopt;
  // The static kind of each object the level's table holds.
  std::vector<std::uint32_t> kinds;
  if (level->level.anim_frames) {
    kinds.reserve(level->level.anim_frames->size());
    for (const auto& object : *level->level.anim_frames) kinds.push_back(object.value);
  }
  MainBaseAbortTerrainReport report{.transformed = true};
  std::vector<NetworkCellChange> marks;
  if (qel_formats::terrain::TerrainGrid* terrain = cache.level_terrain()) {
    for (std::size_t i = 0; i < terrain->cells.size(); ++i) {
      qel_formats::terrain::TerrainCell& cell = terrain->cells[i];
      const std::uint8_t attribute = cell[1];
      std::uint8_t flags = cell[2];
      // Attribute 0 means no object. An attribute past the end of the table has no known kind, so
      // its cell is darkened but not marked.
      if (attribute != 0 && attribute < kinds.size() && kinds[attribute] != UNMARKED_KIND) {
        const auto marked = static_cast<std::uint8_t>(flags | DESTROYED_MARK);
        // A cell marked earlier is neither counted nor journalled again, yet it still adds to
        // `calls` and, for kind 10, still draws. The draws thus depend on the objects present and
        // not on their marks.
        if (marked != flags) {
          flags = marked;
          ++report.activated_object_cells;
          // The grid index is x × 256 + z, so index 773 is x 3, z 5. The flags journalled here
          // have the mark but still the old light.
          marks.push_back({.list = 1,
                           .cell = {static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)},
                           .value = 1,
                           .flags = flags,
                           .attribute = attribute});
        }
        ++report.calls;
        if (kinds[attribute] == BURNING_KIND) {
          ++report.kind10_draws;
          // Each draw adds 0 to 5 to the one call counted above. Draws are taken in cell order, so
          // changing the loop's order would give the cells other values from the same random
          // sequence.
          report.calls += (random.next() >> 16) % 6;
        }
      }
      // Light stops at 0 and does not wrap. Flags 0xEB (light 7) become 0x4B (light 2), and 0x6B
      // (light 3) becomes 0x0B. The comparison is against the marked flags, so a new mark alone
      // does not count as a darkened cell.
      const auto light = static_cast<std::uint8_t>(flags >> LIGHT_SHIFT);
      const std::uint8_t darker = light >= LIGHT_STEPS ? light - LIGHT_STEPS : 0;
      const auto darkened = static_cast<std::uint8_t>(darker << LIGHT_SHIFT | (flags & 0x1F));
      if (darkened != flags) ++report.darkened_light_cells;
      cell[2] = darkened;
    }
  }
  if (cache.network_cell_journal) {
    cache.network_cell_journal->insert(cache.network_cell_journal->end(), marks.begin(), marks.end());
  }
  // Set even when the level has no cells and `needs_terrain` is false, so a second call returns
  // none.
  cache.terrain_darkness_applied = true;
  return report;
}

void MainBaseAbortWorldEffects::clear_and_publish_old_terrain_attribute(std::uint16_t key) {
  qel_formats::terrain::TerrainGrid* terrain = cache_->level_terrain();
  // Key 0x0503 is x 3, z 5, and so index 773. A grid too short for the key stops the program.
  const std::size_t index = cell_index(key);
  if (terrain == nullptr || index >= terrain->cells.size()) {
    qel_core::fatal_stop("constructor authenticated a complete current-level Section-10 allocation");
  }
  qel_formats::terrain::TerrainCell& cell = terrain->cells[index];
  const std::uint8_t old = cell[1];
  cell[1] = 0;
  if (cache_->network_cell_journal) {
    cache_->network_cell_journal->push_back({.list = 2,
                                             .cell = {static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(key >> 8)},
                                             .value = old,
                                             .flags = cell[2],
                                             .attribute = 0});
  }
  // A cell that was already empty is still journalled and listed, with old attribute 0, but does
  // not count as a terrain change.
  cleared_.push_back({key, old});
  if (old != 0) terrain_changed_ = true;
}

std::optional<intro2_radial::StaticRadialPlan> MainBaseAbortWorldEffects::preflight_static_radial(
    std::uint64_t position_raw, const radial_damage::RadialDamageTemplate& request) {
  auto plan = intro2_radial::plan_static_radial_damage(*cache_, position_raw, request);
  if (!plan) {
    // A later plan that succeeds does not reset this, so it holds the most recent failure and not
    // the state of the last call.
    last_block_ = std::move(plan.error());
    return std::nullopt;
  }
  return std::move(*plan);
}

void MainBaseAbortWorldEffects::commit_static_radial(world_fx::WorldFx& fx, const intro2_radial::StaticRadialPlan& plan) {
  // Leaving before the scheduler check lets effects made without burns commit a blast that reaches
  // nothing.
  if (plan.empty()) return;
  if (burns_ == nullptr) qel_core::fatal_stop("the abort's world effects hold the static-damage scheduler");
  const auto failed_burn = [&](const static_terrain_burn::StaticTerrainBurnFailure& failure) {
    burn_failures_.push_back("Main Base static burn callback blocked: " + static_terrain_burn::debug_text(failure));
  };
  auto committed = intro2_radial::commit_static_radial_damage(*cache_, *burns_, fx, plan, nullptr, failed_burn);
  if (!committed) qel_core::fatal_stop("the abort's static radial commit hears of its failed burns");
  for (static_damage::StaticDamageOutcome& outcome : *committed) {
    namespace so = static_damage::static_outcome;
    // Only these two outcomes count as a terrain change; every other one is just listed.
    if (std::holds_alternative<so::ImmediateBurn>(outcome) || std::holds_alternative<so::BurnedKind10Transition>(outcome)) {
      terrain_changed_ = true;
    }
    static_outcomes_.push_back(std::move(outcome));
  }
}

MainBaseAbortCleanupCells commit_main_base_abort_alternate_cleanup(entity::SubNRecord& runtime, std::uint64_t position_raw,
                                                                   const std::optional<SubNAttachOffset>& offset) {
  constexpr std::int32_t WOUND_BACK_MICROS = -3'000'000;
  // Both refusals come before the clock is written, so an Unavailable result leaves the runtime
  // unchanged.
  if (runtime.flag > 1 || (runtime.flag == 1 && !offset)) return {};
  runtime.alarm_timer_micros = WOUND_BACK_MICROS;
  if (runtime.flag == 0) return {.kind = MainBaseAbortCleanupCells::Kind::NoCells};
  return {.kind = MainBaseAbortCleanupCells::Kind::Cells,
          .keys = main_base_abort_cleanup_cells(position_raw, (*offset)[0], (*offset)[2])};
}

std::array<std::uint16_t, 9> main_base_abort_cleanup_cells(std::uint64_t position_raw, std::int16_t dx, std::int16_t dz) {
  // The position packs x in bits 0 to 15 and z in bits 32 to 47. The offset is added modulo 65536
  // and the high byte is the cell: x 0x00F0 with dx 0x0020 gives 0x0110, cell 1.
  const auto x = static_cast<std::uint16_t>(static_cast<std::uint16_t>(position_raw) + static_cast<std::uint16_t>(dx));
  const auto z = static_cast<std::uint16_t>(static_cast<std::uint16_t>(position_raw >> 32) + static_cast<std::uint16_t>(dz));
  const auto cx = static_cast<std::uint8_t>(x >> 8);
  const auto cz = static_cast<std::uint8_t>(z >> 8);
  std::array<std::uint16_t, 9> keys{};
  std::size_t at = 0;
  for (int ox = -1; ox <= 1; ++ox) {
    for (int oz = -1; oz <= 1; ++oz) {
      // The cast to a byte makes the wrap: around cell x 0, z 5 the first key is x 255, z 4, or
      // 0x04FF.
      const auto kx = static_cast<std::uint8_t>(cx + ox);
      const auto kz = static_cast<std::uint8_t>(cz + oz);
      keys[at++] = static_cast<std::uint16_t>(kx | kz << 8);
    }
  }
  return keys;
}

}  // namespace qel_game::main_base_abort_production
