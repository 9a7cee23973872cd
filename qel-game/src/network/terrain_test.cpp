#include "qel_game/network/terrain.hpp"

#include <gtest/gtest.h>

#include "testkit/network_packet_writer.hpp"
#include "testkit/terrain_grid.hpp"

namespace qel_game::network::terrain::terrain_test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using qel_formats::terrain::TerrainGrid;
using Runs = std::vector<std::array<std::uint8_t, 2>>;

TerrainGrid clear_grid(std::int16_t sea = -300) { return testkit::terrain_grid(testkit::flat_terrain(1, sea)); }

// Sets cell (x, z): its object byte and flag byte.
void set(TerrainGrid& grid, std::uint32_t x, std::uint32_t z, std::uint8_t object, std::uint8_t flags) {
  auto& cell = grid.cells[x * 256 + z];
  cell[1] = object;
  cell[2] = flags;
}

std::pair<bool, Bytes> pack(const TerrainGrid& grid, Cursor& cursor, std::size_t room = 200) {
  Bytes out(room, 0xCC);
  const auto [ok, length] = TerrainRuns(grid, cursor).pack(out);
  out.resize(ok ? length : 0);
  return {ok, out};
}

TEST(TerrainRuns, AClearGridGoesOutInSeventeenRunsOf255Cells) {
  const TerrainGrid grid = clear_grid();
  Cursor cursor{10, 3};
  const auto [ok, record] = pack(grid, cursor);
  ASSERT_TRUE(ok);
  EXPECT_EQ(record, testkit::net::terrain_runs_record(-300, 10, 3, Runs(17, {255, 0})));
  // 4,335 cells on from (10, 3): 17 rows of 256 and 63 cells more.
  EXPECT_EQ(cursor, (Cursor{10 + 4335 % 256, 3 + 4335 / 256}));
  const TerrainRuns record_kind(grid, cursor);
  EXPECT_EQ(record_kind.kind(), 3);
  EXPECT_EQ(record_kind.size_word(), 16u);
}

TEST(TerrainRuns, LittleRoomGivesARecordWithoutRunsOrNone) {
  const TerrainGrid grid = clear_grid();
  Cursor cursor{1, 2};
  const auto [ok, record] = pack(grid, cursor, 9);
  ASSERT_TRUE(ok);
  EXPECT_EQ(record, testkit::net::terrain_runs_record(-300, 1, 2, {}));
  EXPECT_EQ(cursor, (Cursor{1, 2}));
  Bytes seven(7);
  EXPECT_EQ(TerrainRuns(grid, cursor).pack(seven), (std::pair<bool, std::size_t>{false, 8}));
  EXPECT_EQ(cursor, (Cursor{1, 2}));
}

TEST(TerrainRuns, TheCursorWrapsAfterTheLastCell) {
  Cursor cursor{255, 255};
  cursor.step();
  EXPECT_EQ(cursor, (Cursor{0, 0}));
  cursor = {255, 7};
  cursor.step();
  EXPECT_EQ(cursor, (Cursor{0, 8}));
}

TEST(TerrainRuns, BurnedCellsAndObjectsSplitRunsByClass) {
  TerrainGrid grid = clear_grid();
  // From (0, 0): three burned cells without an object, then a burned cell with
  // one, then a clear cell (which joins any run), then an infected cell, then
  // a cell with an object that is not burned, which the clear cells after it join.
  for (std::uint32_t x = 0; x < 3; ++x) set(grid, x, 0, 0, 0x08);
  set(grid, 3, 0, 5, 0x08);
  set(grid, 4, 0, 0, 0x00);
  set(grid, 5, 0, 0, 0x10);
  set(grid, 6, 0, 9, 0x00);
  Cursor cursor{0, 0};
  // Room for the header and five runs, and a byte.
  const auto [ok, record] = pack(grid, cursor, 8 + 2 * 5 + 1);
  ASSERT_TRUE(ok);
  EXPECT_EQ(record, testkit::net::terrain_runs_record(-300, 0, 0,
                                                      {{3, cell_class::BURNED | cell_class::OBJECT_CLEARED},
                                                       {2, cell_class::BURNED},
                                                       {1, cell_class::INFECTED},
                                                       {255, 0},
                                                       {255, 0}}));
  // 3 + 2 + 1 + 255 + 255 cells: x 516 in the first rows.
  EXPECT_EQ(cursor, (Cursor{516 % 256, 516 / 256}));
}

TEST(TerrainRuns, ClassCodes) {
  const struct {
    std::uint8_t object;
    std::uint8_t flags;
    std::uint8_t code;
  } cases[] = {{0, 0x00, 0}, {3, 0x00, 0}, {0, 0x10, 1}, {0, 0x08, 6}, {3, 0x08, 2}, {3, 0x18, 3}, {0, 0xE7, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(class_code({0, c.object, c.flags}), c.code) << int(c.object) << " " << int(c.flags);
  }
}

TEST(TerrainRuns, TheSharedCursorGoesOnFromUseToUse) {
  const TerrainGrid grid = clear_grid();
  const Cursor start = SharedCursor::use([](Cursor& c) { return c = Cursor{}; });
  SharedCursor::use([&](Cursor& c) {
    Bytes out(100);
    return TerrainRuns(grid, c).pack(out);
  });
  EXPECT_EQ(SharedCursor::use([](Cursor& c) { return c; }), (Cursor{4335 % 256, 4335 / 256}));
  EXPECT_EQ(start, Cursor{});
}

}  // namespace
}  // namespace qel_game::network::terrain::terrain_test
