/*
 * Drives the terrain lighting and weather functions on small hand-made windows and world states,
 * then compares cells, particle counts and the random generator with expected values. The weather
 * and lightning tests replay the expected number of draws on a second generator and want both to
 * end in the same state, so a draw added or dropped fails even when the picture looks right. Seeds
 * and call order are thus part of the expectations. The combined steps are rebuilt by calling the
 * window's methods directly, which pins order and arguments, and the light pattern is compared
 * with a stored text dump.
 */
#include "qel_game/world_fx/terrain_light_weather.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "qel_game/world_fx/particle_descriptors.hpp"
#include "testkit/terrain_grid.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::terrain_light_weather::terrain_light_weather_test {
namespace {

using level_weather::LevelWeather;
using world_fx::WorldFx;

// The camera at raw (0x8000, 0x1000, 0x8000).
constexpr std::array<std::int32_t, 3> CAMERA{0x8000, 0x1000, 0x8000};

// The origin is the terrain cell held at index 0. Cells and revision keep their defaults, so a
// test can expect revision 0 when nothing changed the window.
TerrainLightWindow window_at(std::uint8_t origin_x, std::uint8_t origin_z) {
  TerrainLightWindow w;
  w.origin_x = origin_x;
  w.origin_z = origin_z;
  return w;
}

TEST(Lightning, StrikeRule) {
  struct Case {
    std::uint32_t state;  // the draw is the next state; the strike needs (draw >> 16) mod (12 - countdown) = 0
    std::uint32_t countdown;
    bool strikes;
    std::uint32_t countdown_after;
  };
  // Countdowns 0, 9 and 3 give the divisors 12, 3 and 9. A miss lowers the countdown by one but
  // leaves 0 at 0, where an unsigned decrement would wrap; a strike sets it to 9 whatever it was.
  constexpr Case cases[] = {
      {3, 0, true, 9}, {0, 0, false, 0}, {2, 9, true, 9}, {0, 9, false, 8}, {2, 3, true, 9}, {3, 3, false, 2},
  };
  for (const Case& c : cases) {
    WorldFx fx;
    fx.random.state = c.state;
    fx.weather.flash_countdown = c.countdown;
    TerrainLightWindow w = window_at(0, 0);
    EXPECT_EQ(strike_lightning(w, fx), c.strikes) << c.state << " " << c.countdown;
    EXPECT_EQ(fx.weather.flash_countdown, c.countdown_after) << c.state << " " << c.countdown;
    EXPECT_EQ(fx.random.state, qel_formats::world_random::WorldRandom{c.state}.next()) << "one draw";
  }
}

TEST(Lightning, LightsTheWholeWindow) {
  WorldFx fx;
  fx.random.state = 3;
  TerrainLightWindow w = window_at(10, 20);
  // These cells take the edges of the signed byte: 120 + 16 = 136 stops at 127, 111 + 16 lands
  // exactly on 127, and -128 + 16 = -112 shows that dark cells rise by the full step.
  w.cells[0] = -20;
  w.cells[1] = 120;
  w.cells[2] = 111;
  w.cells[3] = 127;
  w.cells[4] = -128;
  const std::uint64_t revision = w.revision;
  ASSERT_TRUE(strike_lightning(w, fx));
  EXPECT_EQ(w.cells[0], -4);
  EXPECT_EQ(w.cells[1], 127);
  EXPECT_EQ(w.cells[2], 127);
  EXPECT_EQ(w.cells[3], 127);  // already full: not a change
  EXPECT_EQ(w.cells[4], -112);
  EXPECT_TRUE(std::all_of(w.cells.begin() + 5, w.cells.end(), [](std::int8_t v) { return v == 16; }));
  // The revision grows by one per changed cell: 1024 cells less the one already at 127.
  EXPECT_EQ(w.revision, revision + 1023);
}

// Budgets in whole particles (after the shift by 10) against the live count.
TEST(WeatherParticles, BudgetDecidesTheBursts) {
  struct Case {
    std::uint32_t budget;
    std::uint32_t live;
    std::uint32_t bursts;
  };
  // The difference must behave as signed: 3 - 10 = -7 gives no burst, where an unsigned result
  // would be huge. A difference of 4 gives none although 4 >> 2 is 1, because the threshold of 5
  // comes first; 13 >> 2 = 3 drops the remainder.
  constexpr Case cases[] = {
      {4, 0, 0}, {5, 0, 1}, {7, 0, 1}, {8, 0, 2}, {13, 0, 3}, {10, 5, 1}, {10, 6, 0}, {3, 10, 0},
  };
  for (const Case& c : cases) {
    WorldFx fx;
    fx.random.state = 1234;
    fx.weather.particle_budget = (c.budget << 10) | 0x3FF;  // the fraction does not count
    // The live count is set by hand while the pool itself stays empty, so the pool's count below
    // shows births alone.
    fx.weather.live_particles = c.live;
    EXPECT_EQ(spawn_weather_particles(fx, CAMERA), c.bursts) << c.budget << " - " << c.live;
    EXPECT_EQ(fx.pool.live_count, c.bursts) << c.budget << " - " << c.live;
    qel_formats::world_random::WorldRandom expected{1234};
    for (std::uint32_t i = 0; i < 6 * c.bursts; ++i) expected.next();
    EXPECT_EQ(fx.random, expected) << "six draws a burst";
  }
}

TEST(WeatherParticles, FallAroundTheCamera) {
  WorldFx fx;
  fx.random.state = 77;
  fx.weather.particle_budget = 400 << 10;                           // 100 bursts
  // Even the nearest drop lies past the z edge: 0xFF00 + 2000 = 67280, which wraps to 1744.
  const std::array<std::int32_t, 3> camera{0x100, 0x1000, 0xFF00};  // near the world's edges: positions wrap
  ASSERT_EQ(spawn_weather_particles(fx, camera), 100u);
  for (const auto& p : fx.pool.particles) {
    if (!p) continue;
    EXPECT_EQ(p->particle_class, WEATHER_PARTICLE_CLASS);
    // Cutting the difference to 16 bits undoes the wrap: for z, 1744 - 65280 = -63536 becomes 2000
    // again. The height below is compared without this step.
    const auto dx = static_cast<std::int16_t>(static_cast<std::int32_t>(p->position[0] * 256) - camera[0]);
    const auto dz = static_cast<std::int16_t>(static_cast<std::int32_t>(p->position[2] * 256) - camera[2]);
    const auto dy = static_cast<std::int32_t>(p->position[1] * 256) - camera[1];
    EXPECT_GE(dx, -4096);
    EXPECT_LT(dx, 4096);
    EXPECT_GE(dz, 2000);
    EXPECT_LT(dz, 2000 + 4096);
    EXPECT_GE(dy, -1000);
    EXPECT_LT(dy, -1000 + 4096);
    EXPECT_GE(p->position[0], 0.0f);
    EXPECT_LT(p->position[0], 256.0f);
    EXPECT_LT(p->velocity[1], 0.0f);  // falling
  }
}

TEST(WeatherParticles, AFullPoolEndsTheBursts) {
  WorldFx fx;
  fx.random.state = 5;
  fx.weather.particle_budget = 1000u << 10;  // 250 bursts asked for
  // 200 drops born in the same frame: none of them can make room for another.
  EXPECT_EQ(spawn_weather_particles(fx, CAMERA), world_fx::POOL_SIZE);
  qel_formats::world_random::WorldRandom expected{5};
  // One burst more than the pool holds is replayed, 201 × 6 = 1206 draws for 200 slots, since a
  // burst draws before it finds that no slot is left. The bursts after it must not draw.
  for (std::size_t i = 0; i < 6 * (world_fx::POOL_SIZE + 1); ++i) expected.next();
  EXPECT_EQ(fx.random, expected) << "the failed burst drew too";
}

// The patterns the level's weather puts on the window, step by step by hand.
TerrainLightWindow expected_patterns(const LevelWeather& weather, std::uint32_t phase) {
  TerrainLightWindow w = window_at(200, 60);
  w.cells.fill(3);
  if (weather.shadow_pattern) w.add_weather_shadow_pattern(phase);
  if (weather.light_pattern) add_weather_light_pattern(w, phase);
  // The second shadow pass hangs on the particle flag alone. Pausing is no parameter here, because
  // a paused redraw keeps this pass even though it spawns nothing.
  if (weather.weather_particles) w.add_weather_shadow_pattern(phase);
  return w;
}

TEST(WeatherOnTheWindow, StepsInOrder) {
  struct Case {
    const char* what;
    LevelWeather weather;
    bool paused;
    std::uint32_t particles;
    std::uint32_t draws;
  };
  const Case cases[] = {
      {"shadows", {true, false, false, false}, false, 0, 0},
      // The shadows go on twice when the weather also has particles.
      {"shadows and particles", {true, false, true, false}, false, 2, 12},
      {"light", {false, true, false, false}, false, 0, 0},
      // Two bursts of six draws, then the lightning's draw, which strikes.
      {"everything", {true, true, true, true}, false, 2, 13},
      // A paused redraw keeps the patterns and adds neither drops nor a flash.
      {"everything, paused", {true, true, true, true}, true, 0, 0},
  };
  for (const Case& c : cases) {
    WorldFx fx;
    fx.weather.phase = 12345;
    // Eight whole particles give 8 >> 2 = 2 bursts, hence the 2 particles and 12 draws in the
    // table.
    fx.weather.particle_budget = 8 << 10;
    fx.weather.flash_countdown = 4;
    // From this seed the thirteenth draw strikes with countdown 4, that is, its upper half is a
    // multiple of 12 - 4 = 8. Changing the seed, the budget or the number of draws before the
    // lightning can turn the strike into a miss.
    fx.random.state = 6;
    TerrainLightWindow w = window_at(200, 60);
    w.cells.fill(3);
    apply_level_weather(w, fx, c.weather, c.paused, CAMERA);
    EXPECT_EQ(fx.pool.live_count, c.particles) << c.what;
    qel_formats::world_random::WorldRandom expected_random{6};
    for (std::uint32_t i = 0; i < c.draws; ++i) expected_random.next();
    EXPECT_EQ(fx.random, expected_random) << c.what;
    TerrainLightWindow expected = expected_patterns(c.weather, 12345);
    const bool strikes = c.weather.flash && !c.paused;
    // A lightning step that ran and missed would leave 3, so an unchanged 4 shows that the step
    // was skipped altogether.
    EXPECT_EQ(fx.weather.flash_countdown, strikes ? 9u : 4u) << c.what;
    if (strikes) {
      // The flash comes last, on top of the finished patterns. Capping at 111 before adding 16
      // gives the same stop at 127 and keeps the sum within the signed byte.
      for (std::int8_t& v : expected.cells) v = static_cast<std::int8_t>(std::min<std::int8_t>(v, 111) + 16);
    }
    EXPECT_EQ(w.cells, expected.cells) << c.what;
  }
  // Without a level description nothing happens.
  WorldFx fx;
  // This budget would give two bursts, so the empty pool below is not just a lack of budget.
  fx.weather.particle_budget = 8 << 10;
  TerrainLightWindow w = window_at(0, 0);
  apply_level_weather(w, fx, std::nullopt, false, CAMERA);
  EXPECT_EQ(fx.pool.live_count, 0u);
  EXPECT_EQ(w.revision, 0u);
}

// The light pattern over two windows (one across cell 255) at two phases,
// compared with a reviewed dump: the brightening of every cell.
TEST(WeatherOnTheWindow, LightPatternMatchesTheReviewedDump) {
  std::string dump;
  // The second window crosses the byte edge on both axes: 240 + 31 = 271 is cell 15 and 250 + 31 =
  // 281 is cell 25. The third phase lies 256 below the 32-bit wrap.
  for (const auto& [origin_x, origin_z, phase] :
       {std::tuple<std::uint8_t, std::uint8_t, std::uint32_t>{0, 0, 0}, {240, 250, 1000}, {17, 90, 0xFFFFFF00}}) {
    TerrainLightWindow w = window_at(origin_x, origin_z);
    w.cells.fill(-3);
    // One below the ceiling, so this cell can gain at most 1 however bright the crest over it is.
    w.cells[5] = 126;
    add_weather_light_pattern(w, phase);
    dump += fmt::format("origin {} {} phase {}\n", origin_x, origin_z, phase);
    for (std::size_t row = 0; row < 32; ++row) {
      for (std::size_t column = 0; column < 32; ++column) {
        const std::int32_t before = row == 0 && column == 5 ? 126 : -3;
        const std::int32_t gain = w.cells[row * 32 + column] - before;
        EXPECT_GE(gain, 0) << "never darker";
        // A dot is an unlit cell and a digit its gain; a gain above 9 would run on into the
        // characters after '9', still one per cell.
        dump += gain == 0 ? '.' : static_cast<char>('0' + gain);
      }
      dump += '\n';
    }
  }
  const auto path = std::filesystem::path(__FILE__).parent_path() / "terrain_light_pattern_golden.txt";
  // With the variable set, the dump is stored first and then read back, so the comparison below
  // checks it against itself.
  if (std::getenv("QEL_UPDATE_GOLDEN") != nullptr) testkit::write_text(path, dump);
  EXPECT_EQ(dump, testkit::read_text(path));
}

TEST(WorldLight, ExplosionsOfBothListsInOrder) {
  const ExplosionLight first[] = {{1024, 0x4000, 0x4800}, {600, 0x4200, 0x4900}};
  const ExplosionLight second[] = {{2000, 0x3F00, 0x4A00}};
  TerrainLightWindow w;
  // Light left from an earlier frame, which the new frame has to clear: the expected window never
  // held it.
  w.cells.fill(9);
  begin_world_light(w, 0x4000, 0x4000, first, second);
  TerrainLightWindow expected;
  expected.begin_world_frame(0x4000, 0x4000);
  // Position comes first and strength last here, while ExplosionLight stores the strength first.
  expected.add_explosion(0x4000, 0x4800, 1024);
  expected.add_explosion(0x4200, 0x4900, 600);
  expected.add_explosion(0x3F00, 0x4A00, 2000);
  EXPECT_EQ(w.cells, expected.cells);
  EXPECT_EQ(w.origin_x, expected.origin_x);
  EXPECT_EQ(w.origin_z, expected.origin_z);
  // Rules out that the two windows agree merely because both stayed dark.
  EXPECT_GT(*std::max_element(w.cells.begin(), w.cells.end()), 0);
}

TEST(WorldLight, GlowingParticlesLightTheTerrain) {
  const auto grid = testkit::terrain_grid(testkit::flat_terrain(0, -4000));
  std::size_t glowing = 0;
  for (std::uint8_t c = 0; c < 96; ++c) {
    if (particle_descriptors::find_class(c) == nullptr || particle_descriptors::class_frames(c).empty()) continue;
    world_fx::WorldParticle p;
    p.particle_class = c;
    p.position = {128.0f, 1.0f, 132.0f};
    TerrainLightWindow w;
    w.begin_world_frame(0x8000, 0x8000);
    add_particle_light(w, p, grid);
    TerrainLightWindow expected;
    expected.begin_world_frame(0x8000, 0x8000);
    if (const auto light = p.terrain_light_emission(grid.cells)) {
      // The particle's 128 and 132 world units are raw 0x8000 and 0x8400, at 256 raw units each. A
      // class that gives no light must leave the window as the new frame made it.
      expected.add_radial(0x8000, 0x8400, light->strength);
      ++glowing;
    }
    EXPECT_EQ(w.cells, expected.cells) << int{c};
  }
  // Without one glowing class the loop would have compared nothing but unlit windows.
  EXPECT_GT(glowing, 0u);
}

TEST(WorldLight, ModelLightLevel) {
  TerrainLightWindow w = window_at(250, 100);
  // The index is the x offset × 32 plus the z offset, each taken from the origin modulo 256. Cell
  // (4, 131) has x offset 4 - 250 + 256 = 10 and z offset 31.
  w.cells[0 * 32 + 0] = 20;    // cell (250, 100)
  w.cells[10 * 32 + 31] = -7;  // cell (4, 131): the window runs on past cell 255
  w.cells[31 * 32 + 5] = 12;   // cell (25, 105)
  const auto grid = testkit::terrain_grid(testkit::flat_terrain(0, 0).water_shading(0, 800));
  const auto no_depth = testkit::terrain_grid(testkit::flat_terrain(0, 0).water_shading(0, 0));
  struct Case {
    const char* what;
    std::array<float, 3> position;
    const qel_formats::terrain::TerrainGrid* terrain;
    std::int32_t light;
  };
  // Offsets outside 0 to 31 read as light 0: x = 249.9 lies in cell 249, whose offset wraps to
  // 255, and x = 26 gives 32. Under water, 100 raw units take 100 × 8 / 800 = 1 from 20, and 799
  // take 7 because the quotient is cut. A zero depth takes the full 8 instead of dividing by it,
  // and water darkens even where the window gives 0, hence -8.
  const Case cases[] = {
      {"in the first cell", {250.9f, 5.0f, 100.0f}, nullptr, 20},
      {"past cell 255", {4.5f, 5.0f, 131.99f}, nullptr, -7},
      {"last row", {25.0f, 5.0f, 105.5f}, nullptr, 12},
      {"left of the window", {249.9f, 5.0f, 100.0f}, nullptr, 0},
      {"past the last row", {26.0f, 5.0f, 105.5f}, nullptr, 0},
      {"past the last column", {250.0f, 5.0f, 132.0f}, nullptr, 0},
      {"far off", {-1e30f, 5.0f, 1e30f}, nullptr, 0},
      // Under water: by (surface - y) × 8 / depth, at most 8.
      {"at the surface", {250.0f, 0.0f, 100.0f}, &grid, 20},
      {"just under", {250.0f, -1.0f / 256, 100.0f}, &grid, 20},
      {"100 under", {250.0f, -100.0f / 256, 100.0f}, &grid, 19},
      {"799 under", {250.0f, -799.0f / 256, 100.0f}, &grid, 13},
      {"a depth's worth under", {250.0f, -800.0f / 256, 100.0f}, &grid, 12},
      {"deeper", {250.0f, -30.0f, 100.0f}, &grid, 12},
      {"no shading depth", {250.0f, -1.0f / 256, 100.0f}, &no_depth, 12},
      {"outside the window, under water", {0.0f, -30.0f, 0.0f}, &grid, -8},
  };
  for (const Case& c : cases) EXPECT_EQ(model_light_level(w, c.position, c.terrain), c.light) << c.what;
}

}  // namespace
}  // namespace qel_game::terrain_light_weather::terrain_light_weather_test
