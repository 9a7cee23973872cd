/*
 * Packs the terrain grid into records of runs, each record going on where the last one ended. pack
 * walks a copy of the cursor: the cell there opens a run, extends decides how far it reaches, and
 * class_code of that first cell labels it all. The caller's cursor moves only when a record has
 * been written, so after a failed pack the same cells come next. SharedCursor keeps one cursor for
 * the process behind a mutex.
 */
#include "qel_game/network/terrain.hpp"

#include <algorithm>
#include <array>

namespace qel_game::network::terrain {

namespace {

using qel_formats::terrain::TerrainCell;

constexpr std::uint8_t INFECTED_FLAG = 0x10;
constexpr std::uint8_t BURNED_FLAG = 0x08;
constexpr std::uint32_t LAST_CELL = 255;

// A grid that is not whole reads as clear ground where cells are missing.
TerrainCell cell_at(const qel_formats::terrain::TerrainGrid& grid, const Cursor& at) {
  // Cells are stored with z running fastest while the cursor steps x first, so neighbours in a run
  // lie GRID_SIZE apart here.
  const std::size_t index = std::size_t{at.x_cell} * qel_formats::terrain::GRID_SIZE + at.z_cell;
  return index < grid.cells.size() ? grid.cells[index] : TerrainCell{};
}

bool burned(const TerrainCell& cell) { return (cell[2] & BURNED_FLAG) != 0; }
bool infected(const TerrainCell& cell) { return (cell[2] & INFECTED_FLAG) != 0; }

// Whether `next` joins the run that `first` opened.
bool extends(const TerrainCell& first, const TerrainCell& next) {
  if (infected(first) != infected(next)) return false;
  // An unburned cell without an object joins any run of the same infected state, even a burned
  // one; with an object it has to open a run of its own.
  if (!burned(next)) return next[1] == 0;
  return burned(first) && ((first[1] == 0) == (next[1] == 0));
}

}  // namespace

void Cursor::step() {
  if (x_cell < LAST_CELL) {
    ++x_cell;
    return;
  }
  x_cell = 0;
  z_cell = z_cell < LAST_CELL ? z_cell + 1 : 0;
}

std::uint8_t class_code(const TerrainCell& cell) {
  std::uint8_t code = infected(cell) ? cell_class::INFECTED : 0;
  if (burned(cell)) {
    code |= cell_class::BURNED;
    if (cell[1] == 0) code |= cell_class::OBJECT_CLEARED;
  }
  return code;
}

std::pair<bool, std::size_t> TerrainRuns::pack(std::span<std::uint8_t> out) const {
  std::array<std::uint8_t, MAX_TERRAIN_RUNS_BYTES> record{};
  const std::int32_t sea_level = grid_.sea_level();
  framing::store_u32(record, 2, static_cast<std::uint32_t>(sea_level));
  record[6] = static_cast<std::uint8_t>(cursor_.x_cell);
  record[7] = static_cast<std::uint8_t>(cursor_.z_cell);

  Cursor at = cursor_;
  std::size_t length = TERRAIN_RUNS_HEADER_BYTES;
  std::uint32_t covered = 0;
  // The budget is checked only before a run opens: after 16 runs of 255 cells, 4080 are covered,
  // so a seventeenth still starts and the record ends at 4335.
  while (length < MAX_TERRAIN_RUNS_BYTES && out.size() >= length + 2 && covered <= TERRAIN_RUNS_CELL_BUDGET) {
    const TerrainCell first = cell_at(grid_, at);
    std::uint8_t count = 1;
    at.step();
    while (count < MAX_RUN_CELLS && extends(first, cell_at(grid_, at))) {
      ++count;
      at.step();
    }
    record[length] = count;
    record[length + 1] = class_code(first);
    length += 2;
    covered += count;
  }
  // True only when not even the 8-byte header fits, since a run is added only if there is room for
  // it.
  if (length > out.size()) return {false, length};
  framing::store_u16(record, 0, static_cast<std::uint16_t>(length));
  std::copy_n(record.begin(), length, out.begin());
  cursor_ = at;
  return {true, length};
}

std::mutex& SharedCursor::mutex() {
  static std::mutex m;
  return m;
}

Cursor& SharedCursor::cursor() {
  static Cursor c;
  return c;
}

}  // namespace qel_game::network::terrain
