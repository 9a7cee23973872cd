/*
 * Tests the choice of a flare site on dry ground, on still water, on waves and on a grid that is
 * too small. The x move is chosen by working back to a generator state, while the z move that
 * follows from that state is computed and used in the expected position.
 */
#include "qel_game/world_fx/generate_flares.hpp"

#include <gtest/gtest.h>

#include "qel_core/fatal.hpp"
#include "testkit/terrain_grid.hpp"
#include "testkit/world_random.hpp"

namespace qel_game::generate_flares::generate_flares_test {
namespace {

using qel_formats::terrain::TerrainGrid;
using world_fx::RawPosition;
using world_fx::WorldFx;

// A state whose next draw moves x by exactly `dx` (s1 >> 19, less 4096).
WorldFx moving_x_by(std::int32_t dx) {
  WorldFx fx;
  // For dx 100 the wanted draw is 4196 << 19; shifted back and less 4096 it gives 100. The 13 bits
  // left hold dx from -4096 to 4095.
  fx.random.state = testkit::world_random_state_before(static_cast<std::uint32_t>(dx + 4096) << 19);
  return fx;
}

// How far the second draw of `fx` moves z (s2 >> 20, less 1024).
std::int32_t z_move(const WorldFx& fx) {
  // Works on a copy and skips the first draw, which belongs to x.
  auto r = fx.random;
  r.next();
  return static_cast<std::int32_t>(r.next() >> 20) - 1024;
}

TEST(FlareSite, RefusedAboveTheSeaUnlessTheGroundAnswersSeven) {
  testkit::TerrainSpec blueprint = testkit::flat_terrain(10, 0);  // ground 320 above a sea at 0
  const std::int32_t dx = 100;
  const std::int32_t dz = z_move(moving_x_by(dx));
  const auto x = static_cast<std::uint16_t>(0x8000 + dx), z = static_cast<std::uint16_t>(0x8000 + dz);
  blueprint.cell((x + 128) >> 8 & 0xFF, (z + 128) >> 8 & 0xFF)[2] = 5;  // terrain type 5 where the selector is read
  const TerrainGrid grid = testkit::terrain_grid(blueprint);
  FlareSurface surface;
  const std::uint64_t position = std::uint64_t{0x8000} << 32 | 0x8000;

  surface.ground_selectors[5] = 7;
  WorldFx accepted = moving_x_by(dx);
  EXPECT_EQ(flare_site(accepted, position, grid, surface), (RawPosition{x, 320, z}.packed()));
  surface.ground_selectors[5] = 3;
  WorldFx refused = moving_x_by(dx);
  EXPECT_EQ(flare_site(refused, position, grid, surface), std::nullopt);
  EXPECT_EQ(refused.random, accepted.random);  // both drew twice
}

TEST(FlareSite, OnTheSeaTheSiteFloats) {
  const TerrainGrid grid = testkit::terrain_grid(testkit::flat_terrain(-4, 64));  // ground -128, sea 64
  const std::int32_t dx = -4096;                                                  // the far left of the spread
  const std::int32_t dz = z_move(moving_x_by(dx));
  const std::uint64_t position = std::uint64_t{0x0100} << 32 | 0x0100;
  // x is 256 - 4096 = -3840, which wraps to 61696, or cell column 241.
  const auto x = static_cast<std::uint16_t>(0x0100 + dx), z = static_cast<std::uint16_t>(0x0100 + dz);
  // The selectors can stay zero: ground at -128 lies below the sea at 64, so they do not decide.
  FlareSurface still{.waves = false};
  WorldFx a = moving_x_by(dx);
  EXPECT_EQ(flare_site(a, position, grid, still), (RawPosition{x, 64, z}.packed()));
  FlareSurface waves{.wave_clock = 77, .waves = true};
  WorldFx b = moving_x_by(dx);
  const std::int16_t wave = qel_formats::terrain::wave_surface_raw(x, z, 77, 64, -128);
  EXPECT_EQ(flare_site(b, position, grid, waves), (RawPosition{x, wave, z}.packed()));

  TerrainGrid cut_short = grid;
  // Column 241 starts at index 61696, far beyond the 100 cells left.
  cut_short.cells.resize(100);
  WorldFx c = moving_x_by(dx);
  EXPECT_THROW(flare_site(c, position, cut_short, still), qel_core::FatalStop);
}

}  // namespace
}  // namespace qel_game::generate_flares::generate_flares_test
