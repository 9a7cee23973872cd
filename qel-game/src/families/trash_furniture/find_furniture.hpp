#pragma once

// The furniture search: the nearest cell of the terrain object grid around a
// position that holds a static object a wrecker may go for. The grid is
// searched in square rings, nearest ring first, and within a ring in one
// fixed order, so that two searches from the same place always agree.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "qel_formats/anim_frames.hpp"
#include "qel_formats/terrain.hpp"

namespace qel_game::trash_furniture {

// The kind filter that takes every object kind.
inline constexpr std::int32_t ANY_OBJECT_KIND = -1;
// Below this range the search looks at no cell.
inline constexpr std::int32_t FURNITURE_SEARCH_MIN_RANGE = 512;
// Rings 1 to 128 reach every cell of the 256-cell grid but the searcher's own
// (they wrap around), so no search looks further: a wider range finds what
// ring 128 finds, and a huge one does not spin the frame away.
inline constexpr std::int32_t FURNITURE_SEARCH_LAST_RING = 128;

// A found cell: its raw x and z, with the searcher's position inside its own cell.
struct FurnitureCell {
  std::uint16_t x_raw = 0;
  std::uint16_t z_raw = 0;
  friend constexpr bool operator==(const FurnitureCell&, const FurnitureCell&) = default;
};

// `cells`: the whole grid (65536 cells, index (x << 8) | z); `static_objects`:
// the level's table (null: the level has none, and nothing is found);
// `position_raw` packed as an entity's raw position (y is ignored); `range` in
// raw units (256 a cell); `kind_filter` an object kind, or -1 for any.
std::optional<FurnitureCell> find_furniture(std::span<const qel_formats::terrain::TerrainCell> cells,
                                            const std::vector<qel_formats::anim_frames::AnimFrameRecord>* static_objects,
                                            std::uint64_t position_raw, std::int32_t range, std::int32_t kind_filter);
// The same over a table held as a span (none: the level has none).
std::optional<FurnitureCell> find_furniture_in(
    std::span<const qel_formats::terrain::TerrainCell> cells,
    std::optional<std::span<const qel_formats::anim_frames::AnimFrameRecord>> static_objects, std::uint64_t position_raw,
    std::int32_t range, std::int32_t kind_filter);

}  // namespace qel_game::trash_furniture
