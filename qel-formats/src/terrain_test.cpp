#include "qel_formats/terrain.hpp"

#include <gtest/gtest.h>

#include "testkit/terrain_writer.hpp"

namespace qel_formats::terrain {
namespace {

TEST(Terrain, CellsInFileOrder) {
  testkit::TerrainSpec spec;
  spec.sea_level(-64);
  spec.cell(0, 1) = {0x80, 7, 0x10};
  spec.cell(255, 255) = {127, 1, 2};
  auto grid = parse_terrain(testkit::terrain_section(spec).payload);
  ASSERT_TRUE(grid) << grid.error().to_string();
  EXPECT_EQ(grid->header[1], 0xc0);
  EXPECT_EQ(grid->header[2], 0xff);
  ASSERT_EQ(grid->cells.size(), CELL_COUNT);
  EXPECT_EQ(grid->cells[1], (TerrainCell{0x80, 7, 0x10}));
  EXPECT_EQ(grid->cells[CELL_COUNT - 1], (TerrainCell{127, 1, 2}));
}

TEST(Terrain, SizeMustMatchExactly) {
  for (std::size_t size : {std::size_t{0} + 1, SECTION_SIZE - 1, SECTION_SIZE + 1}) {
    auto grid = parse_terrain(std::vector<std::uint8_t>(size));
    ASSERT_FALSE(grid);
    EXPECT_EQ(grid.error().to_string(),
              "Section 10 error: section 10 size mismatch: " + std::to_string(size) + " bytes, expected 196628");
  }
}

}  // namespace
}  // namespace qel_formats::terrain
