#pragma once

// The host's stream of the terrain cells' state to its peers: `TerrainRuns`
// records of runs of cells that share a class (infected, burned, object
// cleared), walking the whole grid in x-first order and wrapping around, so
// that every cell is sent again after 65,536 cells.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <utility>

#include "qel_formats/terrain.hpp"
#include "qel_game/network/framing.hpp"

namespace qel_game::network::terrain {

inline constexpr std::uint8_t TERRAIN_RUNS_KIND = 3;
inline constexpr std::size_t TERRAIN_RUNS_SIZE_WORD = 16;
inline constexpr std::size_t TERRAIN_RUNS_HEADER_BYTES = 8;
// A record stays below 96 bytes and one record covers a little over 4095 cells.
inline constexpr std::size_t MAX_TERRAIN_RUNS_BYTES = 96;
inline constexpr std::uint32_t TERRAIN_RUNS_CELL_BUDGET = 4095;
inline constexpr std::uint8_t MAX_RUN_CELLS = 255;

// A run's class code: what a receiver sets on every cell of the run.
namespace cell_class {
inline constexpr std::uint8_t INFECTED = 1u << 0;
inline constexpr std::uint8_t BURNED = 1u << 1;
inline constexpr std::uint8_t OBJECT_CLEARED = 1u << 2;
}  // namespace cell_class

// The next cell to send.
struct Cursor {
  std::uint32_t x_cell = 0;
  std::uint32_t z_cell = 0;

  // The next cell in x-first order: after x 255 comes x 0 of the next z, and
  // after (255, 255) comes (0, 0).
  void step();
  friend constexpr bool operator==(const Cursor&, const Cursor&) = default;
};

// The class code of one cell: bit 0 infected; a burned cell also bit 1, and
// bit 2 when its object byte is 0.
std::uint8_t class_code(const qel_formats::terrain::TerrainCell& cell);

class TerrainRuns final : public framing::Record {
 public:
  // `cursor` moves on by the cells a packed record covers.
  TerrainRuns(const qel_formats::terrain::TerrainGrid& grid, Cursor& cursor) : grid_(grid), cursor_(cursor) {}

  std::uint8_t kind() const override { return TERRAIN_RUNS_KIND; }
  std::size_t size_word() const override { return TERRAIN_RUNS_SIZE_WORD; }
  std::pair<bool, std::size_t> pack(std::span<std::uint8_t> out) const override;

 private:
  const qel_formats::terrain::TerrainGrid& grid_;
  Cursor& cursor_;
};

// The stream's cursor, one for the whole process, so that the stream goes on
// from frame to frame: `use` runs `f` with it under its lock.
class SharedCursor {
 public:
  template <class F>
  static auto use(F&& f) {
    const std::lock_guard lock(mutex());
    return f(cursor());
  }

 private:
  static std::mutex& mutex();
  static Cursor& cursor();
};

}  // namespace qel_game::network::terrain
