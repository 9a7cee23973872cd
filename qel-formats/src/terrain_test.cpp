/*
 * Checks terrain parsing and the height queries against values worked out by hand. Most tests
 * describe a landscape with a TerrainSpec, turn it into section bytes and parse those, so the byte
 * layout is covered along with the queries. The raw integer and the float query are also compared
 * with each other. The wave test calls its function without a grid, and the last test builds a
 * grid that is not whole.
 */
#include "qel_formats/terrain.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "testkit/terrain_writer.hpp"

namespace qel_formats::terrain::terrain_test {
namespace {

TEST(Terrain, CellsInFileOrder) {
  testkit::TerrainSpec blueprint;
  blueprint.sea_level(-64);
  // Cell (0, 1) lands at index 1, so z runs fastest in the file. The height byte 0x80 is stored as
  // it is; its sign matters only when a height is read.
  blueprint.cell(0, 1) = {0x80, 7, 0x10};
  blueprint.cell(255, 255) = {127, 1, 2};
  auto grid = parse_terrain(testkit::terrain_section(blueprint).payload);
  ASSERT_TRUE(grid) << grid.error().to_string();
  // −64 is 0xffc0, stored low byte first from header byte 1.
  EXPECT_EQ(grid->header[1], 0xc0);
  EXPECT_EQ(grid->header[2], 0xff);
  ASSERT_EQ(grid->cells.size(), CELL_COUNT);
  EXPECT_EQ(grid->cells[1], (TerrainCell{0x80, 7, 0x10}));
  EXPECT_EQ(grid->cells[CELL_COUNT - 1], (TerrainCell{127, 1, 2}));
}

TEST(Terrain, HeaderFieldsOfTheRenderer) {
  testkit::TerrainSpec blueprint;
  blueprint.sea_level(-300).light_direction(-1024, -256, 0x7FFFFFFF).water_shading(-64, 256);
  auto grid = parse_terrain(testkit::terrain_section(blueprint).payload);
  ASSERT_TRUE(grid) << grid.error().to_string();
  EXPECT_EQ(grid->sea_level(), -300);
  EXPECT_EQ(grid->light_direction(), (std::array<std::int32_t, 3>{-1024, -256, 0x7FFFFFFF}));
  EXPECT_EQ(grid->shade_sea_level(), -64);
  EXPECT_EQ(grid->shade_depth(), 256);
  // The header is kept byte for byte: byte 0 and byte 3 frame the sea level.
  EXPECT_EQ(grid->header[4], 0x00);
  // −1024 is 0xfffffc00, so the light's x word starts with the bytes 00 and fc.
  EXPECT_EQ(grid->header[5], 0xFC);
}

TEST(Terrain, SizeMustMatchExactly) {
  for (std::size_t size : {std::size_t{0} + 1, SECTION_SIZE - 1, SECTION_SIZE + 1}) {
    auto grid = parse_terrain(std::vector<std::uint8_t>(size));
    ASSERT_FALSE(grid);
    EXPECT_EQ(grid.error().to_string(),
              "Section 10 error: section 10 size mismatch: " + std::to_string(size) + " bytes, expected 196628");
  }
}

// Dereferences the result unchecked, so the spec has to produce a section of exactly the right
// size.
TerrainGrid grid_of(testkit::TerrainSpec& blueprint) {
  return *parse_terrain(testkit::terrain_section(blueprint).payload);
}

void set_height(testkit::TerrainSpec& blueprint, std::size_t x, std::size_t z, std::int8_t step) {
  // The cast keeps the bit pattern: −4 is stored as 0xfc and read back as signed.
  blueprint.cell(x, z)[0] = static_cast<std::uint8_t>(step);
}

TEST(TerrainGrid, SeaLevelAndHeaderWord) {
  testkit::TerrainSpec blueprint;
  blueprint.header[0] = 0x11;
  blueprint.header[3] = 0x44;
  blueprint.sea_level(-300);
  const TerrainGrid grid = grid_of(blueprint);
  EXPECT_EQ(grid.sea_level(), -300);
  // −300 is 0xfed4 and sits between byte 3 (0x44) and byte 0 (0x11). Setting the sea level must
  // leave these two alone.
  EXPECT_EQ(grid.header_word(), 0x44fed411u);
}

TEST(TerrainGrid, BilinearHeightRaw) {
  testkit::TerrainSpec blueprint;
  set_height(blueprint, 10, 20, 8);
  set_height(blueprint, 11, 20, 16);
  set_height(blueprint, 10, 21, -4);
  set_height(blueprint, 11, 21, 3);
  set_height(blueprint, 255, 7, 100);
  set_height(blueprint, 0, 7, -100);
  set_height(blueprint, 40, 0, -128);
  set_height(blueprint, 41, 0, 127);
  const TerrainGrid grid = grid_of(blueprint);
  struct Case {
    std::uint16_t x, z;
    std::int16_t height;
  };
  // For 0x0aff, 0x14ff the rows are 256 + 255 = 511 and −128 + 223 = 95, and the result is 511 +
  // floor(−416 × 255 / 256) = 96. At 0xffc0 three quarters of the way from 3200 to −3200 gives
  // −1600.
  const Case cases[] = {
      {0x0a00, 0x1400, 256},                           // exactly on a corner
      {0x0a80, 0x1400, 384},                           // halfway to the next x corner
      {0x0a40, 0x1440, 222},                           // row0 = 256 + 64, row1 = -128 + 56, 320 + floor(-392 / 4)
      {0x0aff, 0x14ff, 96},                            // the last fraction before the next cell
      {0x0a00, 0x1401, 254},                           // floor, not truncation: 256 + floor(-384 / 256)
      {0xff80, 0x0700, 0},                             // cell 255 and the wrapped cell 0
      {0xffc0, 0x0700, -1600}, {0x2880, 0x0000, -16},  // -128 next to 127: -4096 + floor(255 × 32 × 128 / 256)
  };
  for (auto [x, z, height] : cases) EXPECT_EQ(grid.bilinear_height_raw(x, z), height) << std::hex << x << " " << z;
}

TEST(TerrainGrid, HeightAtWrapsAndInterpolates) {
  testkit::TerrainSpec blueprint;
  set_height(blueprint, 0, 0, 8);
  set_height(blueprint, 1, 0, 16);
  set_height(blueprint, 255, 0, 40);
  set_height(blueprint, 0, 1, -8);
  const TerrainGrid grid = grid_of(blueprint);
  struct Case {
    float x, z, height;
  };
  // At (0.5, 0.5) the steps 8, 16, −8 and 0 average 4, which is 0.5 world units. At x = −0.5 the
  // cells 255 and 0 average 24, which is 3.
  const Case cases[] = {
      {0.0f, 0.0f, 1.0f},    {0.5f, 0.0f, 1.5f},    {0.0f, 0.5f, 0.0f},    {0.5f, 0.5f, 0.5f},
      {-0.5f, 0.0f, 3.0f},   {255.5f, 0.0f, 3.0f},  {256.0f, 0.0f, 1.0f},  {512.25f, 0.0f, 1.25f},
      {-256.0f, 0.0f, 1.0f}, {0.0f, -255.5f, 0.0f}, {-1e-10f, 0.0f, 1.0f},  // rounds up to 256.0: cell 0
  };
  // Exact comparison works because the fractions and heights are sums of powers of two that a
  // float holds without rounding.
  for (auto [x, z, height] : cases) EXPECT_EQ(grid.height_at(x, z), height) << x << " " << z;
  // NaN passes through the interpolation instead of turning into some cell's height.
  EXPECT_TRUE(std::isnan(grid.height_at(std::nanf(""), 0.0f)));
}

TEST(TerrainGrid, HeightAtAgreesWithTheRawQueryOnExactFractions) {
  // grid_of takes a non-const reference, which a plain temporary cannot bind to; the dereferenced
  // pointer can. The spec lives until the end of the statement, when the grid has already been
  // returned.
  const TerrainGrid grid = grid_of(*std::make_unique<testkit::TerrainSpec>(testkit::hills_and_sea(7)));
  // Both step sizes end in 0x40, so the fractions are quarters of a cell and dividing by 256 is
  // exact in float.
  for (std::uint32_t x = 0; x < 65536; x += 0x1f40)
    for (std::uint32_t z = 0; z < 65536; z += 0x2c40) {
      const float world = grid.height_at(static_cast<float>(x) / 256.0f, static_cast<float>(z) / 256.0f);
      const int raw = grid.bilinear_height_raw(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(z));
      EXPECT_NEAR(world * 256.0f, static_cast<float>(raw), 1.0f) << x << " " << z;
    }
}

TEST(TerrainGrid, WaveSurfaceRaw) {
  struct Case {
    std::uint16_t x, z;
    std::uint32_t phase;
    std::int16_t sea, ground, surface;
  };
  // The fields are x, z, phase, sea, ground and the expected surface. In the wrapping case the
  // surface would be 33436, which as a 16-bit value is 33436 − 65536 = −32100; that is still above
  // the ground of −32768, so it is returned.
  const Case cases[] = {
      {0, 0, 0, 0, -512, 0},  // every wave at phase 0: the sea level itself
      {256, 0, 0, 0, -512, 25},
      {0x1234, 0xfedc, 77, -100, -4096, -230},
      {0xffff, 0xffff, 0xffffffff, 300, -4000, 288},
      {5000, 60000, 123456, -2000, -2100, -2021},
      {40000, 300, 999999, 0, -32, -11},
      {31190, 17094, 2593816829u, 0, -1, -1},            // a trough below the ground: the ground
      {8588, 1725, 2015337560u, 32000, -32768, -32100},  // the surface wraps as a 16-bit value
      {100, 200, 1000, 32767, -32768, 32331},
  };
  for (const Case& c : cases)
    EXPECT_EQ(wave_surface_raw(c.x, c.z, c.phase, c.sea, c.ground), c.surface) << c.x << " " << c.z << " " << c.phase;
  // On land the phase does not matter.
  for (std::uint32_t phase : {0u, 12345u, 0xffffffffu}) {
    // Ground level with the sea already counts as land.
    EXPECT_EQ(wave_surface_raw(700, 900, phase, -64, -64), -64);
    EXPECT_EQ(wave_surface_raw(700, 900, phase, -64, 1000), 1000);
  }
}

TEST(TerrainGrid, PartialGridReadsFlat) {
  TerrainGrid grid;
  // Both queries below would index past these 100 cells: raw (0x1234, 0x5678) falls in cell 0x1256
  // = 4694 and world (3.5, 1) in cell 769. The size check has to come before the read.
  grid.cells.resize(100, TerrainCell{50, 0, 0});
  EXPECT_EQ(grid.bilinear_height_raw(0x1234, 0x5678), 0);
  EXPECT_EQ(grid.height_at(3.5f, 1.0f), 0.0f);
}

}  // namespace
}  // namespace qel_formats::terrain::terrain_test
