/*
 * Turns a raw position into a cell, walks outward from it and hands back the first cell that
 * passes the object, burning and kind tests. The pointer overload adapts its table to a span and
 * forwards, so both entry points share one search. The search keeps no state and changes nothing:
 * the answer depends on the grid, the table and the arguments alone.
 */
#include "qel_game/families/trash_furniture/find_furniture.hpp"

#include <algorithm>

#include "qel_core/fatal.hpp"

namespace qel_game::trash_furniture {

namespace {

constexpr std::uint8_t BURNING_OBJECT_BIT = 0x08;

}  // namespace

std::optional<FurnitureCell> find_furniture(std::span<const qel_formats::terrain::TerrainCell> cells,
                                            const std::vector<qel_formats::anim_frames::AnimFrameRecord>* static_objects,
                                            std::uint64_t position_raw, std::int32_t range, std::int32_t kind_filter) {
  if (static_objects == nullptr) return std::nullopt;
  return find_furniture_in(cells, std::span(*static_objects), position_raw, range, kind_filter);
}

std::optional<FurnitureCell> find_furniture_in(
    std::span<const qel_formats::terrain::TerrainCell> cells,
    std::optional<std::span<const qel_formats::anim_frames::AnimFrameRecord>> static_objects, std::uint64_t position_raw,
    std::int32_t range, std::int32_t kind_filter) {
  // These refusals come before the size check below, so a missing table, a short range or an empty
  // grid gives no result, while a non-empty grid that is too small stops fatally.
  if (!static_objects || range < FURNITURE_SEARCH_MIN_RANGE) return std::nullopt;
  // A world without a landscape has no cells, and so no furniture on them.
  if (cells.empty()) return std::nullopt;
  if (cells.size() < qel_formats::terrain::CELL_COUNT) qel_core::fatal_stop("terrain cell index within the grid");
  const auto x = static_cast<std::uint16_t>(position_raw);
  const auto z = static_cast<std::uint16_t>(position_raw >> 32);
  const std::int32_t cell_x = x >> 8;
  const std::int32_t cell_z = z >> 8;
  const std::size_t object_count = static_objects->size();

  const auto qualifies = [&](std::int32_t dx, std::int32_t dz) {
    // Masking wraps a step off the edge: from column 0, dx -1 gives -1 & 0xFF = 255. The index
    // therefore stays below 65536.
    const std::size_t index = (static_cast<std::size_t>((cell_x + dx) & 0xFF) << 8) |
                              static_cast<std::size_t>((cell_z + dz) & 0xFF);
    const qel_formats::terrain::TerrainCell& cell = cells[index];
    const std::uint8_t attribute = cell[1];
    // Object 0 means an empty cell; the table bound must be tested before the lookup below.
    if (attribute == 0 || (cell[2] & BURNING_OBJECT_BIT) != 0 || attribute >= object_count) return false;
    return kind_filter == ANY_OBJECT_KIND ||
           static_cast<std::int32_t>((*static_objects)[attribute].value) == kind_filter;
  };
  const auto found = [&](std::int32_t dx, std::int32_t dz) {
    // Whole cells away, the position inside the cell kept; both wrap at 256 cells.
    return FurnitureCell{static_cast<std::uint16_t>(x + static_cast<std::uint32_t>(dx) * 256u),
                         static_cast<std::uint16_t>(z + static_cast<std::uint32_t>(dz) * 256u)};
  };

  const std::int32_t ring_count = std::min(range >> 8, FURNITURE_SEARCH_LAST_RING + 1);
  // Ring i has 8i offsets: each side takes 2i steps and stops one short of the next corner, so no
  // offset is tried twice.
  for (std::int32_t i = 1; i < ring_count; ++i) {
    for (std::int32_t n = 0; n < 2 * i; ++n) {
      if (qualifies(-i, -i + n)) return found(-i, -i + n);  // left column, upward
      if (qualifies(i, i - n)) return found(i, i - n);      // right column, downward
      if (qualifies(-i + n, i)) return found(-i + n, i);    // upper row, rightward
      if (qualifies(i - n, -i)) return found(i - n, -i);    // lower row, leftward
    }
  }
  return std::nullopt;
}

}  // namespace qel_game::trash_furniture
