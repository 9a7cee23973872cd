/*
 * Checks the search on hand-built grids: how far a range reaches, which of several candidates
 * wins, which cells are passed over, and the results for absent or undersized input. The grid
 * helper places objects by cell and packs the searched position, so the cases read in cell
 * coordinates. The last test goes through the shared neighbour table instead, checking the packed
 * answer it returns and the initial state of the task it builds.
 */
#include "qel_game/families/trash_furniture/find_furniture.hpp"

#include <gtest/gtest.h>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/actor_task_dispatcher.hpp"
#include "qel_game/families/common/native_ground_actor/neighbours.hpp"

#include <initializer_list>
#include <utility>

namespace qel_game::trash_furniture::find_furniture_test {

namespace {

using qel_formats::anim_frames::AnimFrameRecord;
using qel_formats::terrain::TerrainCell;

// A grid with objects placed by cell; object 1 is kind 5, object 2 a building (kind 3).
struct Grid {
  std::vector<TerrainCell> cells = std::vector<TerrainCell>(qel_formats::terrain::CELL_COUNT);
  // Entry 0 is filler, because object number 0 in a cell means no object; the size of 3 makes
  // number 7 fall outside the table.
  std::vector<AnimFrameRecord> objects{{}, {.value = 5}, {.value = 3}};

  // Coordinates are masked to 8 bits, so a case may write 138 or -118 and reach the same column. A
  // second call on a cell overwrites both bytes.
  Grid& put(int cx, int cz, std::uint8_t object = 1, std::uint8_t type_bits = 0) {
    TerrainCell& c = cells[static_cast<std::size_t>(((cx & 0xFF) << 8) | (cz & 0xFF))];
    c[1] = object;
    c[2] = type_bits;
    return *this;
  }
  std::optional<FurnitureCell> find(std::uint16_t x, std::uint16_t z, std::int32_t range,
                                    std::int32_t kind = ANY_OBJECT_KIND) const {
    // The middle word is the height; a non-zero value shows that it does not leak into x or z.
    const std::uint64_t packed = x | (std::uint64_t{0x1234} << 16) | (std::uint64_t{z} << 32);
    return find_furniture(cells, &objects, packed, range, kind);
  }
};

constexpr std::uint16_t cell(int c, int fraction = 0) { return static_cast<std::uint16_t>((c << 8) | fraction); }

struct FindCase {
  const char* what;
  std::initializer_list<std::pair<int, int>> objects;  // cells holding object 1
  std::uint16_t x, z;
  std::int32_t range;
  std::optional<FurnitureCell> found;
};

TEST(FindFurniture, RingsAndTheirOrder) {
  const FindCase cases[] = {
      {"range 511 finds nothing", {{11, 10}}, cell(10), cell(10), 511, std::nullopt},
      {"range 512 searches ring 1", {{11, 10}}, cell(10), cell(10), 512, FurnitureCell{cell(11), cell(10)}},
      {"range 767 still only ring 1", {{12, 10}}, cell(10), cell(10), 767, std::nullopt},
      {"range 768 searches rings 1-2", {{12, 10}}, cell(10), cell(10), 768, FurnitureCell{cell(12), cell(10)}},
      {"never the searcher's own cell", {{10, 10}}, cell(10), cell(10), 0x7FFFFFFF, std::nullopt},
      {"lower-left corner before upper-right", {{11, 11}, {9, 9}}, cell(10), cell(10), 512,
       FurnitureCell{cell(9), cell(9)}},
      {"upper-right corner before the left column's next step", {{9, 10}, {11, 11}}, cell(10), cell(10), 512,
       FurnitureCell{cell(11), cell(11)}},
      {"the nearer ring first", {{13, 13}, {11, 9}}, cell(10), cell(10), 1024, FurnitureCell{cell(11), cell(9)}},
      {"from cell (0,0) across the wrap", {{255, 255}}, cell(0, 0x21), cell(0, 0x43), 512,
       FurnitureCell{static_cast<std::uint16_t>(65280 + 0x21), static_cast<std::uint16_t>(65280 + 0x43)}},
      {"two columns right keeps the fraction", {{0x14, 0x50}}, 0x1234, cell(0x50, 7), 768,
       FurnitureCell{0x1434, cell(0x50, 7)}},
      {"ring 128 reaches the far side", {{10 + 128, 10}}, cell(10), cell(10), 0x7FFFFFFF,
       FurnitureCell{cell(10 + 128), cell(10)}},
  };
  for (const FindCase& c : cases) {
    Grid g;
    for (auto [cx, cz] : c.objects) g.put(cx, cz);
    EXPECT_EQ(g.find(c.x, c.z, c.range), c.found) << c.what;
  }
}

TEST(FindFurniture, CellsPassedOver) {
  Grid g;
  // The pass tries (9,9), (11,11), (9,11) and (11,9) before (9,10), so both unusable objects are
  // met first and must be skipped for the building to be found.
  g.put(9, 9, 1, 0x08).put(11, 11, 7).put(9, 10, 2);  // burning, beyond the table, a building
  EXPECT_EQ(g.find(cell(10), cell(10), 512), (FurnitureCell{cell(9), cell(10)})) << "burning and unknown skipped";
  EXPECT_EQ(g.find(cell(10), cell(10), 512, 3), (FurnitureCell{cell(9), cell(10)})) << "kind 3 only";
  EXPECT_EQ(g.find(cell(10), cell(10), 512, 5), std::nullopt) << "no kind 5 but the burning one";
  // An empty table is still searched: with a count of 0, object numbers 1, 7 and 2 all lie past
  // its end.
  g.objects.clear();
  EXPECT_EQ(g.find(cell(10), cell(10), 512), std::nullopt) << "an empty table";
  Grid none;
  none.put(11, 10);
  EXPECT_EQ(find_furniture(none.cells, nullptr, cell(10), 512, ANY_OBJECT_KIND), std::nullopt) << "no table";
  EXPECT_EQ(find_furniture({}, &g.objects, cell(10), 512, ANY_OBJECT_KIND), std::nullopt) << "no landscape";
  const std::vector<qel_formats::terrain::TerrainCell> part(qel_formats::terrain::CELL_COUNT / 2);
  // Half a grid is not empty and 512 is the smallest accepted range, so the call gets past the
  // early returns and reaches the fatal stop.
  EXPECT_THROW((void)find_furniture(part, &g.objects, cell(10), 512, ANY_OBJECT_KIND), qel_core::FatalStop)
      << "a grid cut short";
}

TEST(FindFurniture, EveryRangeFromRing128OnAgrees) {
  // Every cell but the searcher's own lies within ring 128, so wider ranges
  // search nothing more, and the widest returns at once.
  Grid g;
  // -118 wraps to 138, so the object is at (138,138), 128 cells off on both axes: the first corner
  // that ring 128 tries.
  g.put(10 + 128, 10 - 128);
  const auto expected = g.find(cell(10), cell(10), 129 * 256);
  ASSERT_TRUE(expected.has_value());
  // 129 * 256 is the smallest range that reaches ring 128; 65791 and 65792 shift down to 256 and
  // 257, and both are cut to the same ring count of 129.
  for (std::int32_t range : {129 * 256, 65791, 65792, 1 << 20, 0x7FFFFFFF}) {
    EXPECT_EQ(g.find(cell(10), cell(10), range), expected) << range;
  }
  Grid empty;
  EXPECT_EQ(empty.find(cell(10), cell(10), 0x7FFFFFFF), std::nullopt);
}

// Behaviour selection asks the same search through its neighbours, and the
// trash classes get the task the publication installs.
TEST(FindFurniture, BehaviourSelectionReachesTheSearch) {
  Grid g;
  g.put(11, 10);
  const auto& shipped = native_ground_actor::shipped_ground_behavior_neighbours();
  // Different fractions, 5 in x and 6 in z, would expose swapped axes in the packed result.
  const std::uint64_t at = cell(10, 5) | std::uint64_t{cell(10, 6)} << 32;
  const std::uint64_t found = shipped.find_terrain_object({g.cells, &g.objects, at, 512, ANY_OBJECT_KIND});
  // The result packs a found flag in the low word, x above it and z above that; a miss is a plain
  // 0.
  EXPECT_EQ(found & 0xFFFF, 1u);
  EXPECT_EQ((found >> 16) & 0xFFFF, cell(11, 5));
  EXPECT_EQ((found >> 32) & 0xFFFF, cell(10, 6));
  EXPECT_EQ(shipped.find_terrain_object({g.cells, &g.objects, at, 511, ANY_OBJECT_KIND}), 0u);

  const auto task = shipped.trash_furniture_task(3);
  const auto* state = task.get_if<actor_task_dispatcher::ActorTaskRuntimeFamily::TrashFurniture>();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->kind_filter, 3);
  EXPECT_EQ(state->target.direction, 1);
  EXPECT_TRUE(state->target_y.is_unresolved());
}

}  // namespace

}  // namespace qel_game::trash_furniture::find_furniture_test
