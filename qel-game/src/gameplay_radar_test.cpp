#include "qel_game/gameplay_radar.hpp"

#include <gtest/gtest.h>

#include <set>

#include "qel_game/resource_cache.hpp"
#include "testkit/world_random.hpp"

namespace qel_game::gameplay_radar {
namespace {

using qel_formats::world_random::WorldRandom;
using resource_cache::ResourceCache;

// Object 5 is a radar station, object 6 a plain object.
constexpr std::uint8_t kStation = 5;
constexpr std::uint8_t kTree = 6;

struct RadarParams {
  std::uint32_t shade_base = 10;
  std::uint32_t shade_gain = 2;  // multiplier 3
  std::uint32_t peak = 2;
  std::uint32_t radius = 2;
};

// A level with an empty flat map and the radar parameters in system overlay 3.
struct RadarWorld {
  level::LevelState system3;
  level::LevelState level;

  explicit RadarWorld(RadarParams p = {}) {
    system3.system_id = 3;
    system3.fixup_data = qel_formats::system::FixupTable{{0, 0, p.shade_base, p.shade_gain, p.peak, p.radius}};
    level.terrain.emplace();
    level.terrain->cells.resize(qel_formats::terrain::CELL_COUNT);
    level.anim_frames.emplace(16);
    (*level.anim_frames)[kStation].value = RADAR_SOURCE_VALUE;
    (*level.anim_frames)[kTree].value = 1;
    level.level_desc.emplace();
  }
  qel_formats::terrain::TerrainCell& cell(std::size_t x, std::size_t z) { return level.terrain->cells[x * 256 + z]; }
  void sea_policy(bool on) { level.level_desc->header[128] = on ? 1 : 0; }

  ResourceCache cache() const {
    std::vector<level::LevelState> preload = {system3};
    ResourceCache c(std::move(preload));
    c.append_level(level);
    return c;
  }
};

// Steps of the generator between two states.
int steps_between(WorldRandom from, WorldRandom to) {
  for (int n = 0; n < 1'000'000; ++n, from.next())
    if (from == to) return n;
  return -1;
}

TEST(TerrainRadar, InitialisationErrors) {
  using Kind = TerrainRadarError::Kind;
  struct Case {
    const char* what;
    void (*spoil)(RadarWorld&);
    TerrainRadarError error;
  };
  const Case cases[] = {
      {"no system 3", [](RadarWorld& w) { w.system3.system_id = 4; }, {Kind::ResourceUnavailable, "radar scalar"}},
      {"short table",
       [](RadarWorld& w) { w.system3.fixup_data->entries.pop_back(); },
       {Kind::ResourceUnavailable, "radar scalar"}},
      {"no table", [](RadarWorld& w) { w.system3.fixup_data.reset(); }, {Kind::ResourceUnavailable, "radar scalar"}},
      {"byte scalar",
       [](RadarWorld& w) { w.system3.fixup_data->entries[3] = 256; },
       {Kind::InvalidConfig, "radar byte scalar"}},
      {"negative radius",
       [](RadarWorld& w) { w.system3.fixup_data->entries[5] = 0xffffffff; },
       {Kind::InvalidConfig, "coverage radius"}},
      {"radius wider than the map",
       [](RadarWorld& w) { w.system3.fixup_data->entries[5] = 256; },
       {Kind::InvalidConfig, "coverage radius"}},
      {"no descriptor",
       [](RadarWorld& w) { w.level.level_desc.reset(); },
       {Kind::ResourceUnavailable, "radar sea policy"}},
      {"no terrain", [](RadarWorld& w) { w.level.terrain.reset(); }, {Kind::ResourceUnavailable, "radar terrain"}},
      {"part of a terrain",
       [](RadarWorld& w) { w.level.terrain->cells.resize(1000); },
       {Kind::ResourceUnavailable, "complete radar terrain"}},
      {"no objects",
       [](RadarWorld& w) { w.level.anim_frames.reset(); },
       {Kind::ResourceUnavailable, "radar terrain objects"}},
      {"object index past the records",
       [](RadarWorld& w) { w.cell(40, 2)[1] = 16; },
       {Kind::ResourceUnavailable, "radar coverage object"}},
  };
  for (const Case& c : cases) {
    RadarWorld w;
    c.spoil(w);
    ResourceCache cache = w.cache();
    WorldRandom random{7};
    auto r = cache.initialize_level_terrain_radar(random);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
    EXPECT_FALSE(cache.terrain_radar) << c.what;
  }
  EXPECT_EQ((TerrainRadarError{Kind::ResourceUnavailable, "radar terrain"}).to_string(),
            "ResourceUnavailable(\"radar terrain\")");
  EXPECT_EQ((TerrainRadarError{Kind::InvalidConfig, "coverage radius"}).to_string(),
            "InvalidConfig(\"coverage radius\")");
  EXPECT_EQ(TerrainRadarError{}.to_string(), "Uninitialized");

  // A burning or bright cell's object is not looked at.
  RadarWorld w;
  w.cell(40, 2) = {0, 16, 0x08};
  w.cell(41, 2) = {0, 200, 0x10};
  ResourceCache cache = w.cache();
  WorldRandom random;
  EXPECT_TRUE(cache.initialize_level_terrain_radar(random));
}

TEST(TerrainRadar, WithoutCoverageOnlyGridLinesShow) {
  for (RadarParams p : {RadarParams{10, 2, 2, 0}, RadarParams{10, 2, 0, 5}}) {
    RadarWorld w(p);
    w.cell(100, 100)[1] = kStation;
    ResourceCache cache = w.cache();
    WorldRandom random{99};
    auto covered = cache.initialize_level_terrain_radar(random);
    ASSERT_TRUE(covered) << covered.error().to_string();
    EXPECT_EQ(*covered, 0u);
    EXPECT_EQ(random.state, 99u);  // no draw for an uncovered cell
    const TerrainRadar& radar = *cache.terrain_radar;
    EXPECT_EQ(radar.generation, 1u);
    EXPECT_EQ(radar.shade_at(0, 5), SHADE_GRID_LINE);  // x = 0
    EXPECT_EQ(radar.shade_at(5, 0), SHADE_UNCOVERED);  // z = 0 is no grid line
    EXPECT_EQ(radar.shade_at(5, 32), SHADE_GRID_LINE);
    EXPECT_EQ(radar.shade_at(100, 100), SHADE_UNCOVERED);
    std::size_t lines = 0;
    for (std::uint8_t v : radar.raster) lines += v == SHADE_GRID_LINE ? 1 : 0;
    EXPECT_EQ(lines, 8u * 256 + 7 * 248);
  }
}

TEST(TerrainRadar, CoverageConeWrapsAroundTheMap) {
  RadarWorld w({10, 2, 6, 3});
  w.cell(255, 1)[1] = kStation;
  w.cell(7, 7) = {0, kStation, 0x08};  // a burning station sends nothing
  w.cell(20, 20)[1] = kTree;
  ResourceCache cache = w.cache();
  WorldRandom random{1};
  const WorldRandom before = random;
  auto covered = cache.initialize_level_terrain_radar(random);
  ASSERT_TRUE(covered);
  // 6 − floor(d × 6 / 3) for d = floor(√(di² + dj²)): 6, 4, 2 within d < 3.
  EXPECT_EQ(*covered, 25u);
  EXPECT_EQ(steps_between(before, random), 25);  // one draw per covered cell
  const TerrainRadar& radar = *cache.terrain_radar;
  struct Case {
    std::uint8_t x, z, level;
  };
  const Case cases[] = {{255, 1, 6}, {0, 1, 4},   {254, 0, 4}, {1, 2, 2},  {254, 255, 2},
                        {2, 1, 0},   {253, 4, 0}, {7, 7, 0},   {20, 20, 0}};
  for (auto [x, z, level] : cases) EXPECT_EQ(radar.coverage_at(x, z), level) << int(x) << "," << int(z);
  EXPECT_EQ(radar.shade_at(255, 1), SHADE_RADAR_STATION);
  EXPECT_EQ(radar.coverage_radius, 3);
  EXPECT_EQ(radar.coverage_peak, 6);
}

TEST(TerrainRadar, OverlappingConesCarryAcrossNibbles) {
  // Peak 12, radius 2: 12 on the station, 6 on its neighbours. Cell (100, 100)
  // sums 18: its nibble keeps 2 and carries 1 into cell (101, 100), whose 6 + 12 + 1
  // wraps to 3.
  RadarWorld w({10, 2, 12, 2});
  w.cell(100, 100)[1] = kStation;
  w.cell(101, 100)[1] = kStation;
  ResourceCache cache = w.cache();
  WorldRandom random;
  ASSERT_TRUE(cache.initialize_level_terrain_radar(random));
  EXPECT_EQ(cache.terrain_radar->coverage[(100 * 256 + 100) / 2], 0x32);
  EXPECT_EQ(cache.terrain_radar->coverage_at(100, 100), 2);
  EXPECT_EQ(cache.terrain_radar->coverage_at(101, 100), 3);
}

TEST(TerrainRadar, ShadeOfACoveredCell) {
  // The station at (100, 100) covers (99, 99) with level 1; (99, 99) is the first
  // covered cell in drawing order, so its draw is the generator's next step.
  struct Case {
    const char* what;
    RadarParams params;
    qel_formats::terrain::TerrainCell cell;
    bool flicker;  // bit 16 of the draw
    bool sea_policy;
    std::uint8_t shade;
  };
  const Case cases[] = {
      {"plain: 3 × (10 − 0 − 1) + 5", {}, {0, 0, 0x05}, false, false, 32},
      {"flicker bit set and drawn", {}, {0, 0, 0x25}, true, false, 29},
      {"flicker bit set, not drawn", {}, {0, 0, 0x25}, false, false, 32},
      {"shade level 3 limited by the coverage", {}, {0, 0, 0xc3}, false, false, 27},
      {"bright cell ignores its colour bits", {}, {0, 0, 0x17}, false, false, 32},
      {"under the sea with the sea policy", {}, {static_cast<std::uint8_t>(-1), 0, 0x07}, false, true, 27},
      {"under the sea without it: 34", {}, {static_cast<std::uint8_t>(-1), 0, 0x07}, false, false, 34},
      {"saturated gain", {10, 255, 2, 2}, {0, 0, 0}, false, false, 34},
      {"base not above the shade level", {1, 2, 2, 2}, {0, 0, 0x40}, false, false, 0},
      {"a tree is no station", {}, {0, kTree, 0x02}, false, false, 29},
  };
  for (const Case& c : cases) {
    RadarWorld w(c.params);
    w.cell(100, 100)[1] = kStation;
    w.cell(99, 99) = c.cell;
    w.sea_policy(c.sea_policy);
    ResourceCache cache = w.cache();
    WorldRandom random{testkit::world_random_state_before(c.flicker ? 0x10000u : 0u)};
    ASSERT_TRUE(cache.initialize_level_terrain_radar(random)) << c.what;
    EXPECT_EQ(cache.terrain_radar->coverage_at(99, 99), 1) << c.what;
    EXPECT_EQ(cache.terrain_radar->shade_at(99, 99), c.shade) << c.what;
    EXPECT_EQ(cache.terrain_radar->shade_at(100, 100), SHADE_RADAR_STATION) << c.what;
  }
}

TEST(TerrainRadar, SecondInitialisationKeepsTheRasters) {
  RadarWorld w;
  w.cell(100, 100)[1] = kStation;
  ResourceCache cache = w.cache();
  WorldRandom random;
  ASSERT_EQ(cache.initialize_level_terrain_radar(random), 9u);
  cache.terrain_radar->raster[5] = 77;
  const WorldRandom before = random;
  EXPECT_EQ(cache.initialize_level_terrain_radar(random), 0u);
  EXPECT_EQ(cache.terrain_radar->raster[5], 77);
  EXPECT_EQ(random, before);
}

// Installs the level the way the session does: the sea word of the new level
// is taken as seen, so no refresh is owed.
ResourceCache installed(const RadarWorld& w) {
  ResourceCache cache = w.cache();
  cache.sea_refresh_header = cache.level_terrain()->header_word();
  return cache;
}

void set_sea_level(ResourceCache& cache, std::int16_t raw) {
  cache.level_terrain()->header[1] = static_cast<std::uint8_t>(raw);
  cache.level_terrain()->header[2] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(raw) >> 8);
}

TEST(TerrainRadar, SeaRefreshBeforeTheRadarIsBuilt) {
  RadarWorld w;
  ResourceCache cache = w.cache();
  cache.sea_refresh_header = 1;  // differs from the level's word
  WorldRandom random;
  auto r = cache.advance_radar_sea_refresh(random);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, TerrainRadarError::Kind::Uninitialized);
  EXPECT_EQ(cache.sea_refresh_row, 1u);  // the row still advanced
  EXPECT_EQ(cache.sea_refresh_start_row, 0u);

  ResourceCache no_level({});
  EXPECT_EQ(no_level.advance_radar_sea_refresh(random), 0u);
}

TEST(TerrainRadar, SeaRefreshCycle) {
  RadarWorld w({10, 2, 1, 182});  // every cell covered, no nibble overflows
  w.cell(128, 128)[1] = kStation;
  ResourceCache cache = installed(w);
  WorldRandom random;
  ASSERT_EQ(cache.initialize_level_terrain_radar(random), 65536u);

  // Nothing changed since the install: nothing to do, no draws.
  const WorldRandom idle = random;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(cache.advance_radar_sea_refresh(random), 0u);
  EXPECT_EQ(random, idle);

  // The sea rises: one step re-shades one cell in each 16 × 16 block.
  set_sea_level(cache, 64);
  auto& raster = cache.terrain_radar->raster;
  std::fill(raster.begin(), raster.end(), 0xff);
  const WorldRandom before = random;
  ASSERT_EQ(cache.advance_radar_sea_refresh(random), 256u);
  EXPECT_EQ(steps_between(before, random), 256);
  EXPECT_EQ(cache.terrain_radar->generation, 2u);
  std::set<std::pair<int, int>> touched;
  for (int z = 0; z < 256; ++z)
    for (int x = 0; x < 256; ++x)
      if (raster[static_cast<std::size_t>(z * 256 + x)] != 0xff) touched.insert({x % 16, z % 16});
  EXPECT_EQ(touched, (std::set<std::pair<int, int>>{{0, 0}}));

  // A full cycle touches every cell once, then stops.
  for (int step = 1; step < 256; ++step) ASSERT_EQ(cache.advance_radar_sea_refresh(random), 256u) << step;
  EXPECT_EQ(std::count(raster.begin(), raster.end(), 0xff), 0);
  EXPECT_EQ(cache.advance_radar_sea_refresh(random), 0u);
  EXPECT_EQ(cache.terrain_radar->generation, 257u);
}

TEST(TerrainRadar, SeaChangeDuringACycleRestartsIt) {
  RadarWorld w({10, 2, 6, 2});
  ResourceCache cache = installed(w);
  WorldRandom random;
  ASSERT_TRUE(cache.initialize_level_terrain_radar(random));
  set_sea_level(cache, 32);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(cache.advance_radar_sea_refresh(random), 256u);
  set_sea_level(cache, -32);
  int steps = 0;
  while (cache.advance_radar_sea_refresh(random) == 256u) ++steps;
  EXPECT_EQ(steps, 256);
  EXPECT_EQ(cache.sea_refresh_row, 100u);
  EXPECT_EQ(cache.sea_refresh_start_row, 100u);
}

TEST(TerrainRadar, PixelRule) {
  // Coverage 3 wherever x < 128; base 10 and multiplier 3: an unlit cell shades (10 - 1) x 3 = 27.
  TerrainRadar radar;
  radar.coverage.assign(256 * 256 / 2, 0);
  for (std::size_t key = 0; key < 256 * 256; key += 2)
    if ((key & 0xff) < 128) radar.coverage[key / 2] = 0x33;
  radar.shade_base = 10;
  radar.shade_gain = 2;
  radar.sea_policy = true;
  struct Case {
    std::uint8_t x, z;
    RadarCellLook look;
    std::uint8_t pixel;
  };
  const Case cases[] = {
      {5, 7, {0x00, 0, false}, 27},
      {5, 7, {0x02, 0, false}, 29},    // plus the colour offset
      {5, 7, {0xE2, 0, false}, 20},    // light level 7: the coverage caps the darkening at 3
      {5, 7, {0x12, 0, false}, 32},    // infected: plus 5 instead of the colour
      {5, 7, {0x02, -1, false}, 27},   // under the sea: no colour
      {5, 7, {0x00, 0, true}, 24},     // a radar station
      {5, 7, {0x08, 0, true}, 27},     // a burned one shades as ground
      {200, 7, {0x00, 0, true}, 32},   // uncovered
      {0, 7, {0x00, 0, false}, 33},    // grid lines every 32 cells of x...
      {32, 7, {0x00, 0, false}, 33},
      {64, 7, {0x00, 0, false}, 33},
      {200, 64, {0x00, 0, false}, 33},  // ...and of z, uncovered or not
      {5, 0, {0x00, 0, false}, 27},     // but the row z = 0 is not one
  };
  for (const Case& c : cases) {
    WorldRandom random;
    EXPECT_EQ(radar_pixel(radar, c.x, c.z, c.look, 0, random), c.pixel) << int(c.x) << "," << int(c.z);
    // One step of the generator for a covered cell, none otherwise.
    EXPECT_EQ(steps_between(WorldRandom{}, random), radar.coverage_at(c.x, c.z) != 0 ? 1 : 0);
  }
}

}  // namespace
}  // namespace qel_game::gameplay_radar
