#include "qel_render/gl_backend/world_surface.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace qel_render::gl_backend::world_surface_test {
namespace {

using qel_formats::terrain::TerrainCell;
using qel_formats::terrain::TerrainGrid;

TerrainGrid flat_grid(std::int8_t height, std::int16_t sea_level) {
  TerrainGrid grid;
  grid.cells.assign(qel_formats::terrain::CELL_COUNT, TerrainCell{static_cast<std::uint8_t>(height), 0, 0});
  grid.header[1] = static_cast<std::uint8_t>(sea_level);
  grid.header[2] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(sea_level) >> 8);
  return grid;
}

void set_height(TerrainGrid& grid, std::uint32_t x_cell, std::uint32_t z_cell, std::int8_t height) {
  grid.cells[x_cell * 256 + z_cell][0] = static_cast<std::uint8_t>(height);
}

TEST(TerrainHeightRaw, BilinearAlongXThenZ) {
  struct Case {
    std::int8_t h00, h10, h01, h11;
    std::uint32_t x, z;
    std::int16_t height;
  };
  constexpr Case kCases[] = {
      // Every fraction of an all −128 or all 127 cell gives the corner height exactly.
      {-128, -128, -128, -128, 0x0000, 0x0000, -4096},
      {-128, -128, -128, -128, 0x00FF, 0x0080, -4096},
      {-128, -128, -128, -128, 0x0001, 0x00FF, -4096},
      {127, 127, 127, 127, 0x0000, 0x0000, 4064},
      {127, 127, 127, 127, 0x00FF, 0x00FF, 4064},
      {127, 127, 127, 127, 0x0040, 0x00C0, 4064},
      // −128 beside 127 halfway along x: −4096 + floor(255 × 32 × 128 ÷ 256).
      {-128, 127, -128, 127, 0x0080, 0x0000, -16},
      // Flooring shifts: a fall of one step over 1/256 of a cell takes a whole unit.
      {1, 0, 1, 0, 0x0001, 0x0000, 31},
      {0, 1, 0, 1, 0x00FF, 0x0000, 31},
      // Along z after x.
      {0, 0, 8, 8, 0x0000, 0x0080, 128},
      {0, 8, 8, 0, 0x0080, 0x0080, 128},
      {0, 3, 5, 7, 0x0013, 0x00E1, 144},
  };
  for (const Case& c : kCases) {
    TerrainGrid grid = flat_grid(0, 0);
    set_height(grid, 3, 9, c.h00);
    set_height(grid, 4, 9, c.h10);
    set_height(grid, 3, 10, c.h01);
    set_height(grid, 4, 10, c.h11);
    EXPECT_EQ(retail_terrain_height_raw(grid.cells, 0x0300 + c.x, 0x0900 + c.z), c.height)
        << int{c.h00} << " " << int{c.h10} << " " << int{c.h01} << " " << int{c.h11} << " at " << c.x << "," << c.z;
  }
}

TEST(TerrainHeightRaw, WrapsAtTheEdgesOfTheGrid) {
  TerrainGrid grid = flat_grid(0, 0);
  set_height(grid, 255, 0, 16);  // row 255
  set_height(grid, 0, 0, 48);    // row 0, the neighbour across the seam
  // Halfway from row 255 to row 0: 512 + (1024 × 128 >> 8).
  EXPECT_EQ(retail_terrain_height_raw(grid.cells, 0xFF80, 0), 1024);
  // Only the low 16 bits count.
  EXPECT_EQ(retail_terrain_height_raw(grid.cells, 0x7FFFFF80u, 0xABCD0000u), 1024);
  // Across the z seam likewise.
  set_height(grid, 7, 255, 8);
  EXPECT_EQ(retail_terrain_height_raw(grid.cells, 0x0700, 0xFFC0), 256 + ((-256 * 0xC0) >> 8));
  // A grid that is not whole reads its missing cells as 0 instead of past its
  // end: row 255 is missing, row 0 is there.
  const std::span<const TerrainCell> short_cells(grid.cells.data(), 10);
  EXPECT_EQ(retail_terrain_height_raw(short_cells, 0xFF80, 0), 768);
}

TEST(TerrainHeightRaw, AgreesWithTheTerrainGridsOwnQuery) {
  TerrainGrid grid = flat_grid(0, 0);
  std::uint32_t state = 12345;
  const auto next = [&] {
    state = state * 214013u + 2531011u;
    return state >> 8;
  };
  for (TerrainCell& cell : grid.cells) cell[0] = static_cast<std::uint8_t>(next());
  for (int i = 0; i < 20000; ++i) {
    const std::uint32_t x = next(), z = next();
    ASSERT_EQ(retail_terrain_height_raw(grid.cells, x, z),
              grid.bilinear_height_raw(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(z)))
        << x << "," << z;
  }
}

projection::WorldSurfaceProjection surface(const TerrainGrid& grid, std::int32_t shift_x, std::int32_t shift_z,
                                           std::uint8_t wave = 0) {
  return {&grid, 77, shift_x, shift_z, wave};
}

TEST(WorldSurfacePoint, KeepsPointsAtTheWaterSurfaceAndProjectsTheRest) {
  // Terrain 8 steps (256 raw) under a sea at raw 0; no slant.
  const TerrainGrid grid = flat_grid(-8, 0);
  const auto proj = surface(grid, 0, 0);
  struct Case {
    float y;  // world units
    bool kept;
    double height;  // raw height of the answer
  };
  const Case kCases[] = {
      {150.0f / 256, true, 150},     // at the top of the band
      {151.0f / 256, false, 0},      // above it: onto the flat sea
      {-150.0f / 256, true, -150},   // at the bottom of the band
      {-151.0f / 256, false, -256},  // below it: onto the submerged terrain
      {5.0f, false, 0},
  };
  for (const Case& c : kCases) {
    const WorldSurfacePoint p = retail_world_surface_point({10.25f, c.y, 20.5f}, proj);
    EXPECT_EQ(p.kept_position, c.kept) << c.y;
    ASSERT_TRUE(p.world);
    EXPECT_EQ(p.coords, (std::array<double, 3>{10.25 * 256, c.height, 20.5 * 256})) << c.y;
    EXPECT_EQ(*p.world, (std::array<double, 3>{10.25, c.height / 256, 20.5})) << c.y;
    EXPECT_EQ(p.state, 0u);
    EXPECT_TRUE(p.resolved);
  }
  // Over land the terrain wins over the sea level.
  const TerrainGrid hill = flat_grid(12, 0);
  const WorldSurfacePoint on_hill = retail_world_surface_point({1.0f, 9.0f, 1.0f}, surface(hill, 0, 0));
  EXPECT_EQ(on_hill.coords[1], 384.0);
  EXPECT_FALSE(on_hill.kept_position);
}

TEST(WorldSurfacePoint, SlidesAlongTheSlantByTheHeightAboveTheSurface) {
  TerrainGrid grid = flat_grid(4, 0);  // land at raw 128
  // Raw x 2048 + 512 lands in cell 10, which is higher.
  set_height(grid, 10, 3, 20);
  set_height(grid, 11, 3, 20);
  set_height(grid, 10, 4, 20);
  set_height(grid, 11, 4, 20);
  // shift_x = 0.5 in Q31, shift_z = −0.25: d = 1152 − 128 = 1024 raw.
  const auto proj = surface(grid, 0x40000000, -0x20000000);
  const WorldSurfacePoint p = retail_world_surface_point({8.0f, 4.5f, 4.0f}, proj);
  EXPECT_EQ(p.coords, (std::array<double, 3>{2048 + 512, 640, 1024 - 256}));
  EXPECT_EQ(*p.world, (std::array<double, 3>{10.0, 2.5, 3.0}));

  // The slide floors: −0.25 of d = 3 is −1.
  const TerrainGrid flat = flat_grid(0, -1000);
  const WorldSurfacePoint small = retail_world_surface_point({0.0f, 3.0f / 256, 0.0f}, surface(flat, 0, -0x20000000));
  EXPECT_EQ(small.coords, (std::array<double, 3>{0, 0, -1}));

  // Without a slant only the height changes.
  const WorldSurfacePoint straight = retail_world_surface_point({8.0f, 40.0f, 4.0f}, surface(grid, 0, 0));
  EXPECT_EQ(straight.coords, (std::array<double, 3>{2048, 128, 1024}));
}

TEST(WorldSurfacePoint, TheWaveSurfaceCarriesPointsOverWater) {
  using qel_formats::terrain::wave_surface_raw;
  const TerrainGrid grid = flat_grid(-8, 0);
  // Far beyond the first turn of the world: the waves take the low 16 bits.
  const float x = static_cast<float>(0x12340) / 256;
  const WorldSurfacePoint p = retail_world_surface_point({x, 2.0f, 1.0f}, surface(grid, 0, 0, 1));
  const std::int16_t wave = wave_surface_raw(0x2340, 256, 77, 0, -256);
  ASSERT_NE(wave, 0);  // the waves lift or lower the sea here
  EXPECT_EQ(p.coords, (std::array<double, 3>{0x12340, static_cast<double>(wave), 256}));
  EXPECT_FALSE(p.kept_position);

  // Slanted, the point slides by its height above the wave under it and ends
  // on the wave where it lands.
  const WorldSurfacePoint slid = retail_world_surface_point({x, 2.0f, 1.0f}, surface(grid, 0x40000000, 0, 1));
  const std::int32_t landed_x = 0x12340 + ((512 - wave) >> 1);
  EXPECT_EQ(slid.coords,
            (std::array<double, 3>{
                static_cast<double>(landed_x),
                static_cast<double>(wave_surface_raw(static_cast<std::uint16_t>(landed_x), 256, 77, 0, -256)), 256}));

  // Deep under water the terrain is the surface, waves or not.
  const WorldSurfacePoint deep = retail_world_surface_point({1.0f, -0.75f, 1.0f}, surface(grid, 0, 0, 1));
  EXPECT_EQ(deep.coords[1], -256.0);
}

TEST(WorldSurfacePoint, NonFinitePositionsBecomeRawZeroAndHugeOnesSaturate) {
  const TerrainGrid grid = flat_grid(2, 0);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const WorldSurfacePoint p = retail_world_surface_point({nan, 3.0f, nan}, surface(grid, 0, 0));
  EXPECT_EQ(p.coords, (std::array<double, 3>{0, 64, 0}));
  // The largest raw height slides without overflowing: d = 2^31 − 1 − 64.
  const WorldSurfacePoint high = retail_world_surface_point({0.0f, 1e30f, 0.0f}, surface(grid, 0x7FFFFFFF, 0));
  EXPECT_EQ(high.coords[0], 2147483647.0 - 64 - 1);
}

TEST(WorldSurfaceVertex, AnswersInTheModelsOwnCoordinates) {
  TerrainGrid grid = flat_grid(4, 0);
  const auto proj = surface(grid, 0x40000000, 0);
  const std::array<float, 9> identity{1, 0, 0, 0, 1, 0, 0, 0, 1};
  const std::array<float, 3> local{3.0f, 2.0f, 5.0f};
  const auto at_origin = retail_world_surface_vertex(local, identity, {0, 0, 0}, 100.0f, proj);
  ASSERT_TRUE(at_origin);
  const WorldSurfacePoint point = retail_world_surface_point(local, proj);
  EXPECT_EQ(at_origin->coords,
            (std::array<double, 3>{point.coords[0] / 256, point.coords[1] / 256, point.coords[2] / 256}));
  EXPECT_EQ(at_origin->world, point.world);

  // A model turned a quarter about y, at twice its size, away from the origin:
  // its answer, put back through the model's transform, is the surface point.
  const std::array<float, 9> turned{0, 0, 1, 0, 1, 0, -1, 0, 0};
  const std::array<float, 3> origin{40.0f, 3.0f, 60.0f};
  const auto v = retail_world_surface_vertex(local, turned, origin, 200.0f, proj);
  ASSERT_TRUE(v);
  const auto& c = v->coords;
  const std::array<double, 3> back{origin[0] + 2 * c[2], origin[1] + 2 * c[1], origin[2] - 2 * c[0]};
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], (*v->world)[i], 1e-4) << i;
  EXPECT_EQ((*v->world)[1], 0.5);

  // A vertex at the water surface keeps its own coordinates.
  const TerrainGrid sea = flat_grid(-8, 0);
  const auto kept = retail_world_surface_vertex({1.0f, 0.25f, 1.0f}, identity, {0, 0, 0}, 100.0f, surface(sea, 0, 0));
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->kept_position);
  EXPECT_EQ(kept->coords, (std::array<double, 3>{1.0, 0.25, 1.0}));

  // Scale 0 has no model coordinates to answer in.
  EXPECT_EQ(retail_world_surface_vertex(local, identity, origin, 0.0f, proj), std::nullopt);
  EXPECT_EQ(retail_world_surface_vertex(local, identity, origin, -0.0f, proj), std::nullopt);
  EXPECT_EQ(retail_world_surface_vertex(local, identity, origin, 1e-44f, proj), std::nullopt);
}

}  // namespace
}  // namespace qel_render::gl_backend::world_surface_test
