#pragma once

// Terrain infection: the one road by which every party infects or cures a
// terrain cell (`write_infection`: the level's terrain, the network cell
// journal, the terrain radar and the burst of the static object on the cell,
// in that order), the particle traversal's terrain writes, and the snapshot
// of the level's cells that a hive reads and changes during its frame.
// Parties that are handed the road as a service reach it through
// `InfectionWriter`; `LevelInfectionWriter` is the level's own.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qel_formats/terrain.hpp"

namespace qel_game::resource_cache {
class ResourceCache;
}
namespace qel_game::world_fx {
struct WorldFx;
struct PendingCellChange;
}  // namespace qel_game::world_fx

namespace qel_game::infection_listeners {

inline constexpr std::size_t TERRAIN_SIDE = 256;
inline constexpr std::size_t TERRAIN_CELLS = TERRAIN_SIDE * TERRAIN_SIDE;
// The infected bit of a terrain cell's flag byte (its third byte).
inline constexpr std::uint8_t INFECTED_FLAG = 0x10;

// The key a writer takes: x cell in the low byte, z cell in the high byte.
// The cell's place in the grid is the key with its two bytes swapped.
constexpr std::uint16_t cell_key(std::uint8_t x, std::uint8_t z) {
  return static_cast<std::uint16_t>(std::uint32_t{z} << 8 | x);
}
constexpr std::size_t cell_index(std::uint8_t x, std::uint8_t z) { return std::size_t{x} << 8 | z; }

// One infection change: infect (bit 0 of `infected` set) or cure the cell.
struct InfectionCellWrite {
  std::uint16_t cell = 0;
  std::uint8_t infected = 0;
  std::uint16_t x_raw = 0;  // 8.8 fixed point; the high byte is the cell
  std::uint16_t z_raw = 0;
  friend constexpr bool operator==(const InfectionCellWrite&, const InfectionCellWrite&) = default;
};

// Writes one change into the level: true when the cell's infected bit
// changed, false when it already had that state, or the static text of the
// step that could not be carried out.
class InfectionWriter {
 public:
  virtual ~InfectionWriter() = default;
  virtual std::expected<bool, std::string_view> write_infection(const InfectionCellWrite& write) = 0;
};

// A write that could not carry out one of its steps: the step's static text,
// and whether the cell had already changed when it stopped (the change then
// stands, with its journal record).
struct InfectionWriteError {
  std::string_view text;
  bool cell_changed = false;
  friend constexpr bool operator==(const InfectionWriteError&, const InfectionWriteError&) = default;
};

// The infection burst a static kind sets off when its cell is infected or
// cured: the two particle descriptors (0: none) and the amount.
struct InfectionBurstRow {
  std::uint8_t infect = 0;
  std::uint8_t cure = 0;
  std::uint32_t amount = 0;
  friend constexpr bool operator==(const InfectionBurstRow&, const InfectionBurstRow&) = default;
};
// The row of static kind `kind` (0 to 31).
InfectionBurstRow infection_burst_row(std::uint32_t kind);

// Infects or cures one cell of the current level: true when its infected bit
// changed, false when it already had that state (no journal record, no radar
// redraw, no burst, no random draw) or the key lies outside the terrain. It
// does not set the cache's terrain-changed flag: its callers do, also when an
// error says the cell changed.
std::expected<bool, InfectionWriteError> write_infection(resource_cache::ResourceCache& cache, world_fx::WorldFx& fx,
                                                         const InfectionCellWrite& write);

// Applies one frame's particle terrain writes in order (infection writes and
// object bits), setting the terrain-changed flag for each cell that changed;
// a failed infection write prints one line and the next write goes on. False
// only when no level terrain is loaded (nothing applied).
bool publish_particle_terrain_writes(resource_cache::ResourceCache& cache, world_fx::WorldFx& fx,
                                     std::span<const world_fx::PendingCellChange> writes);

// The level's own writer: `write_infection` over the cache and the world
// effects, remembering whether any write changed a cell (a failed write that
// had changed its cell counts) so that its user can set the terrain-changed
// flag once the frame's writes are done.
class LevelInfectionWriter final : public InfectionWriter {
 public:
  LevelInfectionWriter(resource_cache::ResourceCache& cache, world_fx::WorldFx& fx) : cache_(cache), fx_(fx) {}
  std::expected<bool, std::string_view> write_infection(const InfectionCellWrite& write) override;
  bool terrain_changed() const { return terrain_changed_; }

 private:
  resource_cache::ResourceCache& cache_;
  world_fx::WorldFx& fx_;
  bool terrain_changed_ = false;
};

// What a snapshot hands each change to, and the first failure of those
// writes (later ones are dropped: the hive reports one line per frame).
struct InfectionListeners {
  InfectionWriter& writer;
  std::optional<std::string> first_error;
};

// The cells of a level as one hive frame sees them: the level's own cells,
// with every change made through the snapshot laid over them. Reads and
// writes go by the grid index x × 256 + z; an index outside the level's grid
// stops the program. The snapshot borrows the grid's cells: the grid must
// outlive it and keep its size, and only changes made through the snapshot
// may reach the grid's infected bits while it lives (each of them is written
// back to the level, so the level's cells never contradict it).
class InfectionTerrainSnapshot {
 public:
  // Per cell its infected flag (bit 4 of the flag byte) and its height byte,
  // with the level's sea level; no change recorded yet. Nothing is copied, so
  // a snapshot costs the same whatever the size of the level.
  explicit InfectionTerrainSnapshot(const qel_formats::terrain::TerrainGrid& terrain);

  std::size_t size() const { return size_; }
  bool infected(std::size_t index) const {
    checked(index);
    const std::uint64_t bit = std::uint64_t{1} << (index & 63);
    if ((changed_[index >> 6] & bit) != 0) return (values_[index >> 6] & bit) != 0;
    return (cells_[index][2] & INFECTED_FLAG) != 0;
  }
  std::int8_t height(std::size_t index) const { return static_cast<std::int8_t>(cells_[checked(index)][0]); }
  // The cell's ground height in raw units (height byte × 32).
  std::int32_t height_raw(std::size_t index) const { return std::int32_t{height(index)} * 32; }
  std::int16_t sea_level_raw() const { return sea_level_raw_; }

  // Gives the cell with key `cell` the infected value `infected` (1 or 0):
  // nothing when it already holds it; otherwise the change is recorded and
  // written to the level, and a failed write is kept as the listeners' first
  // error when they hold none yet.
  void set_infected(std::uint16_t cell, std::uint8_t infected, InfectionListeners& listeners);

  // The changes in the order they were made.
  const std::vector<InfectionCellWrite>& changes() const { return changes_; }

 private:
  std::size_t checked(std::size_t index) const {
    if (index >= size()) out_of_bounds();
    return index;
  }
  [[noreturn]] static void out_of_bounds();

  const qel_formats::terrain::TerrainCell* cells_;
  std::size_t size_ = 0;  // never beyond the 256 × 256 cells a grid has
  std::int16_t sea_level_raw_ = 0;
  // One bit per cell: whether the snapshot changed it, and its value then.
  std::array<std::uint64_t, TERRAIN_CELLS / 64> changed_{};
  std::array<std::uint64_t, TERRAIN_CELLS / 64> values_{};
  std::vector<InfectionCellWrite> changes_;
};

}  // namespace qel_game::infection_listeners
