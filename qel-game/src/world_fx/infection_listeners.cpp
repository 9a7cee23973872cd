/*
 * Carries infection changes and object bits into the level's terrain and brings the journal, the
 * radar and the particle effects in line with them. A change passes through one function that
 * edits the cell, records it, redraws its radar pixel and sets off the object's burst; particle
 * writes, the level writer and a hive's snapshot (through its writer) lead there. Once the flag
 * byte is edited it is not rolled back, so errors say whether the cell had changed and the callers
 * use that to mark the terrain for drawing.
 */
#include "qel_game/world_fx/infection_listeners.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "qel_core/fatal.hpp"
#include "qel_core/verbose.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/presentation/gameplay_radar.hpp"
#include "qel_game/world_fx/static_terrain_burn.hpp"
#include "qel_game/world_fx/static_tile_hit.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::infection_listeners {

namespace {

using qel_formats::anim_frames::AnimFrameRecord;
using qel_formats::terrain::TerrainCell;
using qel_formats::terrain::TerrainGrid;
using resource_cache::ResourceCache;

constexpr std::uint8_t OBJECT_BIT = 0x08;
constexpr std::uint8_t INFECTION_JOURNAL_LIST = 0;
constexpr std::uint8_t OBJECT_BIT_JOURNAL_LIST = 1;
constexpr std::size_t RADAR_GRID_CELLS = 65536;

// Swaps the key's bytes into grid order: cell (40, 50) has key 50 * 256 + 40 = 12840 and index 40
// * 256 + 50 = 10290.
std::size_t index_of_key(std::uint16_t key) { return cell_index(static_cast<std::uint8_t>(key), key >> 8); }

std::unexpected<InfectionWriteError> failed(std::string_view text, bool cell_changed) {
  return std::unexpected(InfectionWriteError{text, cell_changed});
}

// Shades cell (x, z) of the radar as it looks after the write: its flags with
// the colour bits of the cell nearest the write's point.
bool infection_redraw_radar(ResourceCache& cache, world_fx::WorldFx& fx, const InfectionCellWrite& write) {
  return cache.with_detached_terrain_radar([&](ResourceCache& c, resource_cache::DetachedRadarCoverage& view) {
    const TerrainGrid* terrain = c.level_terrain();
    const std::vector<AnimFrameRecord>* objects = static_terrain_burn::newest_object_records(c);
    gameplay_radar::TerrainRadar& radar = *view.radar;
    // All inputs are checked before anything is written, so a false return leaves the raster and
    // its generation as they were. The coverage needs one byte for every two cells.
    if (terrain == nullptr || terrain->cells.size() != RADAR_GRID_CELLS || objects == nullptr ||
        radar.raster.size() < RADAR_GRID_CELLS || radar.coverage.size() < RADAR_GRID_CELLS / 2) {
      return false;
    }
    const auto x = static_cast<std::uint8_t>(write.x_raw >> 8);
    const auto z = static_cast<std::uint8_t>(write.z_raw >> 8);
    const TerrainCell& cell = terrain->cells[cell_index(x, z)];
    // Adding half a cell rounds to the nearest one: raw 895 stays in cell 3, raw 896 goes to cell
    // 4. Beyond the last cell the cast wraps to cell 0.
    const auto near_x = static_cast<std::uint8_t>((write.x_raw + 128u) >> 8);
    const auto near_z = static_cast<std::uint8_t>((write.z_raw + 128u) >> 8);
    const std::uint8_t colour = terrain->cells[cell_index(near_x, near_z)][2] & 0x07;
    const std::uint8_t object = cell[1];
    // The object number is tested against the table before it is used as an index. An object whose
    // cell has the object bit set no longer counts as a radar station.
    const gameplay_radar::RadarCellLook look{
        .attribute = static_cast<std::uint8_t>((cell[2] & ~0x07) | colour),
        .height_step = static_cast<std::int8_t>(cell[0]),
        .radar_station = object != 0 && object < objects->size() && (cell[2] & OBJECT_BIT) == 0 &&
                         (*objects)[object].value == static_terrain_burn::RADAR_STATION_KIND};
    // The raster runs by rows of z, the terrain by columns of x: cell (40, 50) is pixel 12840 but
    // grid index 10290.
    radar.raster[std::size_t{z} * 256 + x] =
        gameplay_radar::radar_pixel(radar, x, z, look, terrain->sea_level(), fx.random);
    ++radar.generation;
    return true;
  });
}

// The static object's burst on a cell that changed; true when there is
// nothing to burst or the burst went out.
std::expected<bool, InfectionWriteError> infection_object_burst(ResourceCache& cache, world_fx::WorldFx& fx,
                                                                const InfectionCellWrite& write) {
  const TerrainGrid* terrain = cache.level_terrain();
  if (terrain == nullptr) return failed("infection effect terrain", true);
  // Needs no range check, because write_infection has already turned away a key outside the grid.
  const TerrainCell& cell = terrain->cells[index_of_key(write.cell)];
  const std::vector<AnimFrameRecord>* objects = static_terrain_burn::newest_object_records(cache);
  const std::uint8_t object = cell[1];
  // A missing object table means there is nothing to burst here, whereas the radar redraw treats
  // it as a failure.
  if (objects == nullptr || object == 0) return true;
  if (object >= objects->size()) return failed("infection effect static descriptor", true);
  const std::uint32_t kind = (*objects)[object].value;
  if (kind >= static_terrain_burn::STATIC_KIND_COUNT) return failed("infection effect static kind", true);
  const InfectionBurstRow row = infection_burst_row(kind);
  const bool infect = (write.infected & 1) != 0;
  const std::uint8_t descriptor = infect ? row.infect : row.cure;
  if (descriptor == 0) return true;

  const std::int32_t ground = std::int32_t{static_cast<std::int8_t>(cell[0])} * 32;
  // Centres the burst in x whatever point inside the cell the write came from: 0x2800 and 0x287F
  // both give 0x2880.
  const auto x = static_cast<std::uint16_t>((write.x_raw & 0xFF00u) | 0x80u);
  const auto z_cell = static_cast<std::uint32_t>(write.z_raw & 0xFF00u);
  std::int32_t y = ground;
  std::uint16_t z = static_cast<std::uint16_t>(z_cell + 128u);
  if (infect) {
    // The flags already hold the new infected bit, so the frame is 2, or 3 when the object bit is
    // set too: 0x10 >> 3 is 2 and 0x18 >> 3 is 3.
    const std::uint16_t model = (*objects)[object].frames[(cell[2] >> 3) & 3];
    const qel_formats::models::ModelEntry* entry = cache.global_model(model);
    if (entry == nullptr) return failed("infection effect model", true);
    // Half a cell before the cell, at half the object's height.
    y = ground + entry->height_offset() / 2;
    // For z cell 0 this wraps to 65408.
    z = static_cast<std::uint16_t>(z_cell - 128u);
  }
  // The height is cut to 16 bits before it is widened; otherwise the sign bits of a negative
  // height would spill into z.
  const std::uint64_t position =
      std::uint64_t{x} | std::uint64_t{static_cast<std::uint16_t>(y)} << 16 | std::uint64_t{z} << 32;
  fx.emit_fun_00440dc0_raw(position, descriptor, row.amount, 0, fx.network_client ? 1 : 0);
  return true;
}

// A line for each failed particle write under --verbose; without it, once
// per run for each cause.
void report_particle_write_block(std::string_view text) {
  // The set keeps views and no copies of the text, so callers must pass text that lives for the
  // whole run, such as literals. In verbose mode the insertion is skipped, so lines printed then
  // do not count as reported.
  static std::set<std::string_view> reported;
  if (!qel_core::verbose() && !reported.insert(text).second) return;
  fmt::print(stderr, "Particle infection write blocked: {}\n", text);
}

}  // namespace

InfectionBurstRow infection_burst_row(std::uint32_t kind) {
  switch (kind) {
    case 0:
    case 11:
    case 28:
      return {5, 6, 5000};
    case 1:
    case 8:
    case 9:
      return {5, 6, 3000};
    case 3:
    case 10:
    case 29:
      return {5, 6, 9000};
    default:
      // Both descriptors are zero, which the burst code takes as nothing to emit.
      return {};
  }
}

std::expected<bool, InfectionWriteError> write_infection(ResourceCache& cache, world_fx::WorldFx& fx,
                                                         const InfectionCellWrite& write) {
  TerrainGrid* terrain = cache.level_terrain();
  if (terrain == nullptr) return failed("infection terrain", false);
  const std::size_t index = index_of_key(write.cell);
  // A 16-bit key cannot exceed index 65535, so this only turns keys away when the grid has fewer
  // than 65536 cells.
  if (index >= terrain->cells.size()) return false;
  TerrainCell& cell = terrain->cells[index];
  // Replaces bit 4 and keeps the rest, looking only at bit 0 of the request: flags 0x1D with a
  // request of 2 become 0x0D, a cure.
  const auto flags = static_cast<std::uint8_t>((cell[2] & 0xEF) | ((write.infected & 1) << 4));
  if (flags == cell[2]) return false;
  cell[2] = flags;
  // Recorded before the redraw and the burst, since either can fail and the changed cell stands
  // even then.
  if (cache.network_cell_journal) {
    cache.network_cell_journal->push_back(
        {.list = INFECTION_JOURNAL_LIST,
         .cell = {static_cast<std::uint8_t>(write.cell), static_cast<std::uint8_t>(write.cell >> 8)},
         .value = write.infected,
         .flags = flags,
         .attribute = cell[1]});
  }
  // A failed redraw ends the write here, without a burst. The redraw is handed the world's random
  // generator, so its place ahead of the burst also fixes the order of their draws.
  if (cache.terrain_radar && !infection_redraw_radar(cache, fx, write)) return failed("infection radar redraw", true);
  return infection_object_burst(cache, fx, write);
}

bool publish_particle_terrain_writes(ResourceCache& cache, world_fx::WorldFx& fx,
                                     std::span<const world_fx::PendingCellChange> writes) {
  if (cache.level_terrain() == nullptr) return false;
  for (const world_fx::PendingCellChange& change : writes) {
    const auto& b = change.bytes;
    if (!change.is_burn()) {
      // The point is stored low byte first: 0x7F, 0x03 is raw 895, in cell 3.
      const auto x_raw = static_cast<std::uint16_t>(b[4] | b[5] << 8);
      const auto z_raw = static_cast<std::uint16_t>(b[6] | b[7] << 8);
      // The key is built from the point's own high bytes, so cell and point cannot disagree: x
      // 0x037F and z 0x047F give 0x0403.
      const InfectionCellWrite write{.cell = static_cast<std::uint16_t>((x_raw >> 8) | (z_raw & 0xFF00u)),
                                     .infected = static_cast<std::uint8_t>(change.infected() ? 1 : 0),
                                     .x_raw = x_raw,
                                     .z_raw = z_raw};
      const auto written = write_infection(cache, fx, write);
      if (!written) {
        report_particle_write_block(written.error().text);
        // A cell that changed before the step that failed is still a change to draw.
        if (written.error().cell_changed) cache.terrain_changed = true;
      } else if (*written) {
        cache.terrain_changed = true;
      }
      continue;
    }
    TerrainGrid* terrain = cache.level_terrain();
    const std::size_t index = cell_index(b[1], b[2]);
    if (terrain == nullptr || index >= terrain->cells.size()) continue;
    TerrainCell& cell = terrain->cells[index];
    // A burn can only set the bit, so a second burn of the same cell stops at the comparison below
    // and adds no journal record. This branch neither redraws the radar nor emits a burst.
    const auto flags = static_cast<std::uint8_t>(cell[2] | OBJECT_BIT);
    if (flags == cell[2]) continue;
    cell[2] = flags;
    cache.terrain_changed = true;
    if (cache.network_cell_journal) {
      cache.network_cell_journal->push_back(
          {.list = OBJECT_BIT_JOURNAL_LIST, .cell = {b[1], b[2]}, .value = 1, .flags = flags, .attribute = cell[1]});
    }
  }
  return true;
}

std::expected<bool, std::string_view> LevelInfectionWriter::write_infection(const InfectionCellWrite& write) {
  // The namespace is needed: inside the class the plain name finds this method and not the
  // function.
  const auto written = infection_listeners::write_infection(cache_, fx_, write);
  if (!written) {
    // The returned error carries only the text, so this flag is where the user learns that a
    // failed write changed its cell. Once true it stays true.
    terrain_changed_ = terrain_changed_ || written.error().cell_changed;
    return std::unexpected(written.error().text);
  }
  terrain_changed_ = terrain_changed_ || *written;
  return *written;
}

// The size is capped at 65536, which keeps index >> 6 at 1023 or less, inside the two bit arrays.
InfectionTerrainSnapshot::InfectionTerrainSnapshot(const qel_formats::terrain::TerrainGrid& terrain)
    : cells_(terrain.cells.data()),
      size_(std::min(terrain.cells.size(), TERRAIN_CELLS)),
      sea_level_raw_(terrain.sea_level()) {}

void InfectionTerrainSnapshot::out_of_bounds() { qel_core::fatal_stop("index out of bounds"); }

void InfectionTerrainSnapshot::set_infected(std::uint16_t cell, std::uint8_t infected, InfectionListeners& listeners) {
  const auto x = static_cast<std::uint8_t>(cell);
  const auto z = static_cast<std::uint8_t>(cell >> 8);
  const std::size_t index = cell_index(x, z);
  // Reading the current value also checks the index, so the bit array writes below stay in range.
  if (this->infected(index) == (infected != 0)) return;
  // Index 10290 is bit 50 of word 160, as 160 * 64 + 50 = 10290.
  const std::uint64_t bit = std::uint64_t{1} << (index & 63);
  changed_[index >> 6] |= bit;
  if (infected != 0) {
    values_[index >> 6] |= bit;
  } else {
    // The value bit must be cleared as well as set, because a cell may be infected and cured again
    // through the same snapshot.
    values_[index >> 6] &= ~bit;
  }
  // The point is the cell's low corner. Rounded to the nearest cell it gives the same cell, so the
  // radar takes the colour from the cell itself.
  const InfectionCellWrite write{cell, infected, static_cast<std::uint16_t>(std::uint32_t{x} << 8),
                                 static_cast<std::uint16_t>(std::uint32_t{z} << 8)};
  changes_.push_back(write);
  // The snapshot has already taken the change, so it reads back the new value even when the writer
  // fails.
  const auto written = listeners.writer.write_infection(write);
  if (!written && !listeners.first_error) listeners.first_error = std::string(written.error());
}

}  // namespace qel_game::infection_listeners
