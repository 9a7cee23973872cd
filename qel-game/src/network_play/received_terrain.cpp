/*
 * Brings the local level's cells in line with terrain messages from peers: runs of cell classes,
 * single cell changes and clients' cell requests. Each path compares a cell with what is asked and
 * calls the infection, burn or object operation only where they differ. Runs are first scanned
 * without writing, and cells are walked one by one only in stretches where something differs. The
 * paths share the level grid and the cell journal in the cache; the journal is set aside while a
 * host's message is applied. An operation that fails is reported and the work goes on.
 */
#include "qel_game/network_play/received_terrain.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "qel_core/verbose.hpp"
#include "qel_formats/bytes.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/network_play/held_reports.hpp"
#include "qel_game/world_fx/infection_listeners.hpp"
#include "qel_game/world_fx/static_terrain_burn.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::network_play {

namespace {

namespace ev = network::events::event;
namespace fm = qel_formats::fixed_math;
namespace stb = static_terrain_burn;
using qel_formats::bytes::load_u16;
using qel_formats::bytes::load_u32;
using resource_cache::ResourceCache;

// Bytes 0 and 1 hold the message length, 2 to 5 the sea value, 6 and 7 the starting x and z. The
// runs follow as pairs of a cell count and a class code.
constexpr std::size_t RUNS_HEADER = 8;
// Bits of a run's class code, which combine: 5 asks for infection and for the object to go. They
// are not the attribute bits of a cell, so RunTest and apply_run_cell translate them.
constexpr std::uint8_t CLASS_INFECTED = 1;
constexpr std::uint8_t CLASS_BURNED = 2;
constexpr std::uint8_t CLASS_OBJECT_GONE = 4;
constexpr std::uint8_t OBJECT_LIST = 2;

// The cell-change journal, taken out of the cache while the host's own
// changes are applied and put back afterwards.
class DetachedJournal {
 public:
  DetachedJournal(ResourceCache& cache, bool detach) : cache_(cache), detached_(detach) {
    // With the optional empty, code that journals only when a journal is present, such as
    // apply_run_cell, records nothing until the destructor runs.
    if (detach) kept_ = std::exchange(cache.network_cell_journal, std::nullopt);
  }
  // Runs on every way out of the scope, early returns included. The test is on detached_ and not
  // on kept_, because an empty kept_ can also mean that the cache had no journal to begin with.
  ~DetachedJournal() {
    if (detached_) cache_.set_network_cell_journal(std::move(kept_));
  }
  // A copy would put the journal back a second time, from a list already moved away.
  DetachedJournal(const DetachedJournal&) = delete;
  DetachedJournal& operator=(const DetachedJournal&) = delete;

 private:
  ResourceCache& cache_;
  bool detached_ = false;
  std::optional<std::vector<resource_cache::NetworkCellChange>> kept_;
};

// Byte 2 of a cell holds its attribute bits; byte 1 holds its object, zero for none.
bool infected(const qel_formats::terrain::TerrainCell& cell) { return (cell[2] & stb::attribute_bit::INFECTED) != 0; }
bool burned(const qel_formats::terrain::TerrainCell& cell) { return (cell[2] & stb::attribute_bit::BURNED) != 0; }

// A key holds x in its low byte and z in its high byte: 0x0305 is x 5, z 3, and gives x_raw 0x0500
// and z_raw 0x0300.
void write_infection(NetworkWorldFrame& frame, std::uint16_t key, bool wanted) {
  const auto x = static_cast<std::uint8_t>(key);
  const auto z = static_cast<std::uint8_t>(key >> 8);
  const infection_listeners::InfectionCellWrite write{.cell = key,
                                                      .infected = static_cast<std::uint8_t>(wanted ? 1 : 0),
                                                      .x_raw = static_cast<std::uint16_t>(std::uint32_t{x} << 8),
                                                      .z_raw = static_cast<std::uint16_t>(std::uint32_t{z} << 8)};
  const auto written = infection_listeners::write_infection(frame.cache, frame.effects, write);
  if (!written) report_held(fmt::format("a peer's infection at a cell ({})", written.error().text));
}

// Sets the burn or takes it back, as wanted says. The callers compare the burned bit first, so a
// cell already in the wanted state does not get here.
void network_burn(NetworkWorldFrame& frame, std::uint16_t key, bool wanted, bool from_host) {
  const stb::BurnResult result = stb::apply_network_terrain_burn(key, wanted, from_host, frame.cache,
                                                                 frame.entities.entities(), frame.effects, frame.burns);
  if (!result) report_held(fmt::format("a peer's burn at a cell ({})", stb::debug_text(result.error())));
}

void set_object(NetworkWorldFrame& frame, std::uint16_t key, std::uint8_t object) {
  frame.cache.set_level_terrain_object_attribute({static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(key >> 8)},
                                                 object);
  // The listener is given the key but not the object, so the new object has to be in the cache
  // before this call.
  if (auto refreshed = stb::radar_cell_listener(key, frame.cache, frame.effects); !refreshed) {
    report_held(fmt::format("a peer's attribute at a cell ({})", refreshed.error()));
  }
}

std::string count_text(const std::optional<std::size_t>& count) {
  return count ? fmt::format("Some({})", *count) : std::string("None");
}

// What a run's class code asks of a cell: a cell whose infection differs
// from the wanted one changes; one that holds an object also changes when
// its burn differs, and always when the code takes its object away.
struct RunTest {
  std::uint8_t wanted;
  std::uint8_t object_goes;
  // Code 3 gives both attribute bits in wanted and object_goes 0; code 4 gives no bits in wanted
  // and object_goes 1.
  explicit RunTest(std::uint8_t code)
      : wanted(static_cast<std::uint8_t>(((code & CLASS_INFECTED) != 0 ? stb::attribute_bit::INFECTED : 0) |
                                         ((code & CLASS_BURNED) != 0 ? stb::attribute_bit::BURNED : 0))),
        object_goes((code & CLASS_OBJECT_GONE) != 0 ? 1 : 0) {}
  // Nonzero when the run asks anything of the cell; no branch.
  unsigned changes(const qel_formats::terrain::TerrainCell& cell) const {
    // The other attribute bits also show up in this difference; the masks below drop them.
    const unsigned differ = cell[2] ^ wanted;
    // All ones when the cell holds an object, otherwise zero. A code of 2 on an unburned cell
    // without an object therefore yields 0: the burn differs, but the mask removes it.
    const unsigned has_object = 0u - unsigned{cell[1] != 0};
    return (differ & stb::attribute_bit::INFECTED) |
           (has_object & ((differ & stb::attribute_bit::BURNED) | object_goes));
  }
};

// Whether any of `n` cells of one row, `stride` apart from `first`, is
// asked to change. Every cell is read: the reads do not wait on each other.
bool row_changes(const qel_formats::terrain::TerrainCell* first, std::size_t n, const RunTest& test) {
  // The grid is stored column by column, so the next cell in x lies a whole column further on.
  constexpr std::size_t STRIDE = qel_formats::terrain::GRID_SIZE;
  // Four at a time, each into its own word.
  std::array<unsigned, 4> any{};
  std::size_t k = 0;
  for (; k + 4 <= n; k += 4) {
    for (std::size_t lane = 0; lane < 4; ++lane) any[lane] |= test.changes(first[(k + lane) * STRIDE]);
  }
  // The up to three cells left over: of 10 cells, the loop above takes 0 to 7 and this one 8 and
  // 9.
  for (; k < n; ++k) any[0] |= test.changes(first[k * STRIDE]);
  return (any[0] | any[1] | any[2] | any[3]) != 0;
}

// Whether any of `n` cells lying one after another in memory (a stretch of
// one column) is asked to change.
bool column_changes(const qel_formats::terrain::TerrainCell* first, std::size_t n, const RunTest& test) {
  unsigned any = 0;
  for (std::size_t k = 0; k < n; ++k) any |= test.changes(first[k]);
  return any != 0;
}

// Whether any of `count` cells in run order from `first` (x first, then z,
// (0, 0) after (255, 255)) is asked to change, on a whole grid. The rows it
// covers whole are read a column at a time, where the cells lie together;
// only its first and last part rows are read across.
bool cells_change(const qel_formats::terrain::TerrainGrid& terrain, std::uint16_t first, std::uint32_t count,
                  const RunTest& test) {
  constexpr std::uint32_t GRID = qel_formats::terrain::GRID_SIZE;
  const qel_formats::terrain::TerrainCell* cells = terrain.cells.data();
  // A run this long touches every cell wherever it starts, so the start no longer matters and the
  // grid is read as one piece.
  if (count >= qel_formats::terrain::CELL_COUNT) return column_changes(cells, qel_formats::terrain::CELL_COUNT, test);
  std::uint32_t x = first & 0xFFu;
  std::uint32_t z = first >> 8;
  if (x != 0) {
    // Brings the run to a row start. From x 254, z 2 with 600 cells, the head is 2 cells; two
    // whole rows, 3 and 4, take 512 more, and the last 86 are read from row 5. A run ending inside
    // its first row leaves a count of 0, and nothing below reads a cell.
    const std::uint32_t head = std::min(count, GRID - x);
    if (row_changes(&cells[stb::cell_index(static_cast<std::uint16_t>(first))], head, test)) return true;
    count -= head;
    x = 0;
    z = (z + 1) % GRID;
  }
  for (std::uint32_t rows = count / GRID; rows != 0;) {
    // A block may not pass the end of a column in memory. Ten rows from z 250 are read as rows 250
    // to 255 and then, after the wrap, as rows 0 to 3.
    const std::uint32_t block = std::min(rows, GRID - z);  // up to the grid's last row
    for (std::uint32_t column = 0; column < GRID; ++column) {
      if (column_changes(&cells[std::size_t{column} * GRID + z], block, test)) return true;
    }
    rows -= block;
    count -= block * GRID;
    z = (z + block) % GRID;
  }
  return count != 0 && row_changes(&cells[stb::cell_index(static_cast<std::uint16_t>(z << 8))], count, test);
}

// One cell of a run: its infection, its burn and its object as the class code says.
void apply_run_cell(NetworkWorldFrame& frame, std::uint16_t key, std::uint8_t code, bool from_host) {
  // The conditions here must agree with RunTest::changes: a cell that the test passes over never
  // reaches this function.
  const qel_formats::terrain::TerrainGrid* terrain = frame.cache.level_terrain();
  if (terrain == nullptr) return;
  const bool want_infected = (code & CLASS_INFECTED) != 0;
  if (want_infected != infected(stb::grid_cell(*terrain, key))) write_infection(frame, key, want_infected);
  // The grid is looked up again after each operation that was handed the cache, so no pointer or
  // reference from before the call is used after it.
  terrain = frame.cache.level_terrain();
  if (terrain == nullptr) return;
  const qel_formats::terrain::TerrainCell& cell = stb::grid_cell(*terrain, key);
  // Burn and object codes ask nothing of a cell without an object, while its infection has been
  // handled above.
  if (cell[1] == 0) return;
  const bool want_burned = (code & CLASS_BURNED) != 0;
  // The burn is settled while the object is still in the cell; the object is taken away last.
  if (want_burned != burned(cell)) network_burn(frame, key, want_burned, from_host);
  if ((code & CLASS_OBJECT_GONE) == 0) return;
  qel_formats::terrain::TerrainGrid* now = frame.cache.level_terrain();
  if (now == nullptr) return;
  qel_formats::terrain::TerrainCell& changed = stb::grid_cell(*now, key);
  const std::uint8_t old_object = changed[1];
  // The byte is cleared in the grid directly and not through set_object, so the change flag and
  // the journal entry are seen to here.
  changed[1] = 0;
  frame.cache.terrain_changed = true;
  // Empty while a host's runs are applied. Otherwise the entry carries the object that was
  // removed, not the new zero, and the attribute byte as it stands after the infection and burn
  // steps.
  if (frame.cache.network_cell_journal) {
    frame.cache.network_cell_journal->push_back(
        {.list = OBJECT_LIST,
         .cell = {static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(key >> 8)},
         .value = old_object,
         .flags = changed[2],
         .attribute = 0});
  }
}

}  // namespace

// A cell that is both burned and infected counts once. Without a level the result is empty, which
// is distinct from a count of 0.
std::optional<std::size_t> marked_cell_count(ResourceCache& cache) {
  const qel_formats::terrain::TerrainGrid* terrain = cache.level_terrain();
  if (terrain == nullptr) return std::nullopt;
  std::size_t n = 0;
  for (const qel_formats::terrain::TerrainCell& cell : terrain->cells) {
    if ((cell[2] & (stb::attribute_bit::BURNED | stb::attribute_bit::INFECTED)) != 0) ++n;
  }
  return n;
}

void apply_peer_terrain_runs(NetworkWorldFrame& frame, const ev::PeerTerrainRuns& runs) {
  const std::vector<std::uint8_t>& bytes = runs.bytes;
  if (bytes.size() < RUNS_HEADER) return;
  // The length counts the header too. Bytes beyond it are ignored, and a message shorter than it
  // claims is dropped before anything is changed.
  const std::size_t length = load_u16(bytes.data());
  if (bytes.size() < length) return;
  const auto sea = static_cast<std::int32_t>(load_u32(bytes.data() + 2));
  const DetachedJournal journal(frame.cache, runs.from_host);
  if (runs.from_host) {
    if (qel_formats::terrain::TerrainGrid* terrain = frame.cache.level_terrain()) {
      // The sea value times 256 goes into the grid header with its low byte first: 3 becomes
      // 0x300, stored as 00 03 00 00.
      const auto word = static_cast<std::uint32_t>(fm::wrap_mul(sea, 256));
      for (std::size_t i = 0; i < 4; ++i) terrain->header[i] = static_cast<std::uint8_t>(word >> (8 * i));
    }
  }
  // Half the length less the four pairs of the header: 14 bytes hold 3 runs, and an odd last byte
  // is ignored. The guard keeps a length below 8 from wrapping around in the unsigned subtraction.
  const std::size_t count = length < RUNS_HEADER ? 0 : length / 2 - 4;
  const std::uint8_t* run = bytes.data() + RUNS_HEADER;
  const bool verbose = qel_core::verbose();
  std::optional<std::size_t> before;
  if (verbose) {
    before = marked_cell_count(frame.cache);
    std::size_t cells = 0;
    for (std::size_t i = 0; i < count; ++i) cells += run[2 * i];
    fmt::print(stderr, "Network: terrain runs from [{}, {}], {} runs over {} cells, sea {} (host {})\n", bytes[6],
               bytes[7], count, cells, sea, runs.from_host);
  }
  std::uint8_t x = bytes[6];
  std::uint8_t z = bytes[7];
  // Most cells of a run already are what it says: they are only read. The
  // runs of one class in a row are read together first; where none of their
  // cells changes they are passed over whole. Otherwise each of those runs
  // is read a stretch of one row at a time, and only a stretch in which a
  // cell changes is walked cell by cell.
  const qel_formats::terrain::TerrainGrid* terrain = frame.cache.level_terrain();
  for (std::size_t i = 0; i < count && terrain != nullptr;) {
    const std::uint8_t same_class = run[2 * i + 1];
    std::size_t end = i;
    std::uint32_t together = 0;
    // The 16-bit length allows at most 32,763 runs of 255 cells, so the sum fits its 32 bits
    // easily.
    for (; end < count && run[2 * end + 1] == same_class; ++end) together += run[2 * end];
    const auto from = static_cast<std::uint16_t>(std::uint32_t{z} << 8 | x);
    // The block scan indexes the cells without checking bounds, so it is used only on a grid of
    // full size.
    if (terrain->cells.size() == qel_formats::terrain::CELL_COUNT &&
        !cells_change(*terrain, from, together, RunTest(same_class))) {
      // The 16-bit sum carries from x into z and wraps past the last cell: 0xFFF0 plus 0x20 gives
      // 0x0010, x 16 in row 0.
      const auto to = static_cast<std::uint16_t>(from + together);
      x = static_cast<std::uint8_t>(to);
      z = static_cast<std::uint8_t>(to >> 8);
      i = end;
      continue;
    }
    for (; i < end && terrain != nullptr; ++i) {
      std::uint32_t cells = run[2 * i];
      const std::uint8_t code = run[2 * i + 1];
      const RunTest test(code);
      while (cells != 0 && terrain != nullptr) {
        // Stops at the row's end, so the keys below differ only in x and row_changes stays within
        // one row. Ten cells from x 250 become stretches of 6 and 4.
        const std::uint32_t stretch = std::min<std::uint32_t>(cells, qel_formats::terrain::GRID_SIZE - x);
        const auto first = static_cast<std::uint16_t>(std::uint32_t{z} << 8 | x);
        const bool whole = terrain->cells.size() == qel_formats::terrain::CELL_COUNT;
        // On a grid of another size the quick test is skipped and each cell goes through
        // grid_cell.
        if (!whole || row_changes(&terrain->cells[stb::cell_index(first)], stretch, test)) {
          for (std::uint32_t c = 0; c < stretch && terrain != nullptr; ++c) {
            const auto key = static_cast<std::uint16_t>(first + c);
            if (test.changes(stb::grid_cell(*terrain, key)) == 0) continue;
            apply_run_cell(frame, key, code, runs.from_host);
            // The operations had the cache in hand; if the level is gone now, all the loops end.
            terrain = frame.cache.level_terrain();
          }
        }
        cells -= stretch;
        x = static_cast<std::uint8_t>(x + stretch);
        // A stretch that reached the row's end wraps x to 0, and z moves on, from 255 back to 0.
        if (x == 0) ++z;
      }
    }
  }
  if (verbose) {
    const std::optional<std::size_t> after = marked_cell_count(frame.cache);
    // Equal counts do not show that nothing changed: one cell cured and another infected leave the
    // number as it was.
    if (before != after) {
      fmt::print(stderr, "Network: terrain runs changed infected/burned cells {} -> {}\n", count_text(before),
                 count_text(after));
    }
  }
}

void apply_peer_cell(NetworkWorldFrame& frame, const ev::PeerCell& change) {
  qel_formats::terrain::TerrainGrid* terrain = frame.cache.level_terrain();
  if (terrain == nullptr) return;
  // The word holds x, z, the attribute byte and the object from its low byte up: 0x07010305 is x
  // 5, z 3, attribute 1, object 7.
  const auto key = static_cast<std::uint16_t>(change.word);
  const auto attribute = static_cast<std::uint8_t>(change.word >> 16);
  const auto object = static_cast<std::uint8_t>(change.word >> 24);
  // A copy, since the report at the end needs the values from before the change.
  const qel_formats::terrain::TerrainCell old = stb::grid_cell(*terrain, key);
  {
    const DetachedJournal journal(frame.cache, change.from_host);
    // The object goes in before infection and burn. The attribute bits are read afresh for each
    // later test, because the step before may have altered them.
    if (object != old[1]) set_object(frame, key, object);
    const bool want_infected = (attribute & stb::attribute_bit::INFECTED) != 0;
    if (want_infected != infected(stb::grid_cell(*terrain, key))) write_infection(frame, key, want_infected);
    const bool want_burned = (attribute & stb::attribute_bit::BURNED) != 0;
    if (want_burned != burned(stb::grid_cell(*terrain, key))) network_burn(frame, key, want_burned, change.from_host);
  }
  if (qel_core::verbose()) {
    const qel_formats::terrain::TerrainCell& now = stb::grid_cell(*terrain, key);
    fmt::print(stderr, "Network: cell [{}, {}] {:#x}/{} -> [{}, {}, {}] (host {})\n", key & 0xFF, key >> 8, old[2],
               old[1], now[0], now[1], now[2], change.from_host);
  }
}

void apply_peer_cell_request(NetworkWorldFrame& frame, const ev::PeerCellRequest& request) {
  const qel_formats::terrain::TerrainGrid* terrain = frame.cache.level_terrain();
  if (terrain == nullptr) return;
  const auto key = static_cast<std::uint16_t>(request.word);
  const auto operation = static_cast<std::uint8_t>(request.word >> 16);
  const auto object = static_cast<std::uint8_t>(request.word >> 24);
  const qel_formats::terrain::TerrainCell& cell = stb::grid_cell(*terrain, key);
  if (qel_core::verbose()) {
    fmt::print(stderr, "Network: a client's request {} at [{}, {}] ({:#x}/{})\n", operation, key & 0xFF, key >> 8,
               cell[2], cell[1]);
  }
  switch (operation) {
    // Nothing detaches the journal for a request, so it stays in the cache while the change is
    // made. A request for a state the cell already has does nothing.
    case cell_request::INFECT:
      if (!infected(cell)) write_infection(frame, key, true);
      break;
    case cell_request::CURE:
      if (infected(cell)) write_infection(frame, key, false);
      break;
    case cell_request::BURN:
      if (!burned(cell)) {
        // A client's burn takes the operation without the network prefix, while taking a burn back
        // goes through network_burn.
        const stb::BurnResult result =
            stb::apply_terrain_burn(key, frame.cache, frame.entities.entities(), frame.effects, frame.burns, true);
        if (!result) report_held(fmt::format("a peer's burn at a cell ({})", stb::debug_text(result.error())));
      }
      break;
    case cell_request::UNBURN:
      if (burned(cell)) network_burn(frame, key, false, false);
      break;
    case cell_request::SET_OBJECT:
      if (cell[1] != object) set_object(frame, key, object);
      break;
    // An unknown operation leaves the cell as it is.
    default:
      break;
  }
}

}  // namespace qel_game::network_play
