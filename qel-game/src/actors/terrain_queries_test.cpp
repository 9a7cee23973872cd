/*
 * Compares each GridTerrain answer with the one the grid itself gives, on generated hills with a
 * sea. GridTerrain keeps only a reference, so the grid is a named local that outlives it.
 */
#include "qel_game/actors/terrain_queries.hpp"

#include <gtest/gtest.h>

#include "testkit/terrain_grid.hpp"
#include "testkit/terrain_writer.hpp"

namespace qel_game::terrain_queries::terrain_queries_test {
namespace {

TEST(GridTerrain, AnswersWhatTheGridAnswers) {
  const auto grid = testkit::terrain_grid(testkit::hills_and_sea(3).sea_level(-40));
  const GridTerrain terrain(grid);
  // Equal data pointers show that the span views the grid's own cells, not a copy.
  EXPECT_EQ(terrain.cells().data(), grid.cells.data());
  EXPECT_EQ(terrain.sea_level_raw(), -40);
  for (auto [x, z] : {std::pair<std::uint16_t, std::uint16_t>{0, 0}, {0x1234, 0xFEDC}, {0xFFFF, 0x8080}}) {
    const std::int16_t ground = grid.bilinear_height_raw(x, z);
    EXPECT_EQ(terrain.bilinear_height_raw(x, z), ground);
    EXPECT_EQ(terrain.wave_surface_raw(x, z, 77, -40, ground),
              qel_formats::terrain::wave_surface_raw(x, z, 77, -40, ground));
  }
}

}  // namespace
}  // namespace qel_game::terrain_queries::terrain_queries_test
