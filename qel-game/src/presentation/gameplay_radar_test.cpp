/*
 * Tests the terrain radar's rasters, the radar panel, the full-screen map and the map's opening
 * animation on small synthetic levels. The two fixture worlds hold plain level states that a test
 * edits or spoils first; `cache()` then copies them into a new resource cache, so later edits to
 * the fixture do not reach it. From there the tests build the radar, advance it or project it, and
 * compare shades, pixels and error values with numbers worked out by hand. The random generator
 * runs through nearly all of this: how many steps a call takes is part of its contract, so many
 * tests count draws as well as results.
 */
#include "qel_game/presentation/gameplay_radar.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "testkit/byte_writer.hpp"
#include "testkit/linkage_writer.hpp"
#include "testkit/recording_renderer.hpp"
#include "testkit/text_file.hpp"
#include "testkit/world_random.hpp"

namespace qel_game::gameplay_radar::gameplay_radar_test {
namespace {

using qel_formats::world_random::WorldRandom;
using resource_cache::ResourceCache;

// Object 5 is a radar station, object 6 a plain object.
constexpr std::uint8_t kStation = 5;
constexpr std::uint8_t kTree = 6;

// Field order matters, as tests fill this by position: `{10, 2, 12, 2}` is base, gain, peak,
// radius. With the defaults a station gives level 2 on its own cell and level 1 on the eight cells
// around it.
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

  // The radar's four scalars are entries 2 to 5 of the table; entries 0 and 1, the raster size,
  // stay 0 because these tests do not build a panel. The error cases depend on these positions:
  // entry 3 is the gain, entry 5 the radius, and dropping the last entry loses the radius.
  explicit RadarWorld(RadarParams p = {}) {
    system3.system_id = 3;
    system3.fixup_data = qel_formats::system::FixupTable{{0, 0, p.shade_base, p.shade_gain, p.peak, p.radius}};
    level.terrain.emplace();
    // New cells are zeroed: height 0, object 0, no attribute bits. A test therefore sets just the
    // cells it is about.
    level.terrain->cells.resize(qel_formats::terrain::CELL_COUNT);
    // Sixteen records make 0 to 15 the valid object numbers, so 16 is the first one that fails.
    level.anim_frames.emplace(16);
    (*level.anim_frames)[kStation].value = RADAR_SOURCE_VALUE;
    (*level.anim_frames)[kTree].value = 1;
    level.level_desc.emplace();
  }
  // The terrain grid runs along z first, x × 256 + z, while the radar raster and the coverage use
  // z × 256 + x. A cell's bytes are its height step, its object number and its attribute, in that
  // order. Swapping x and z here would go unnoticed in tests that use cells on the diagonal, such
  // as (100, 100).
  qel_formats::terrain::TerrainCell& cell(std::size_t x, std::size_t z) { return level.terrain->cells[x * 256 + z]; }
  void sea_policy(bool on) { level.level_desc->header[128] = on ? 1 : 0; }

  // Both states are copied, so one world can give several independent caches and a test may spoil
  // or change a cache without touching the fixture.
  ResourceCache cache() const {
    std::vector<level::LevelState> preload = {system3};
    ResourceCache c(std::move(preload));
    c.append_level(level);
    return c;
  }
};

// Steps of the generator between two states.
int steps_between(WorldRandom from, WorldRandom to) {
  // Both generators are taken by value, so counting does not advance the caller's. Equal states
  // give 0. The limit of a million steps turns a state that is not reached into -1, a failed
  // expectation, instead of a very long loop.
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
  // Each case breaks one input of a world that would otherwise initialise. The numbers sit just
  // outside their ranges: 256 no longer fits the gain's byte, 0xffffffff reads as the signed
  // radius -1, a radius of 256 is as wide as the map, and object 16 is one past the sixteen
  // records.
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
    // A failed build must leave no radar behind, or a later call would take the half-made one for
    // a finished one and keep it.
    EXPECT_FALSE(cache.terrain_radar) << c.what;
  }
  EXPECT_EQ((TerrainRadarError{Kind::ResourceUnavailable, "radar terrain"}).to_string(),
            "ResourceUnavailable(\"radar terrain\")");
  EXPECT_EQ((TerrainRadarError{Kind::InvalidConfig, "coverage radius"}).to_string(),
            "InvalidConfig(\"coverage radius\")");
  EXPECT_EQ(TerrainRadarError{}.to_string(), "Uninitialized");

  // A burning or bright cell's object is not looked at.
  RadarWorld w;
  // Objects 16 and 200 are both past the sixteen records and would fail the build if they were
  // looked up. Success shows that attribute bit 3 or bit 4 alone is enough to skip the object
  // byte.
  w.cell(40, 2) = {0, 16, 0x08};
  w.cell(41, 2) = {0, 200, 0x10};
  ResourceCache cache = w.cache();
  WorldRandom random;
  EXPECT_TRUE(cache.initialize_level_terrain_radar(random));
}

TEST(TerrainRadar, WithoutCoverageOnlyGridLinesShow) {
  // Either zero switches the coverage off: a radius of 0 reaches no cell, not even the station's
  // own, and a peak of 0 gives level 0 at any distance.
  for (RadarParams p : {RadarParams{10, 2, 2, 0}, RadarParams{10, 2, 0, 5}}) {
    RadarWorld w(p);
    w.cell(100, 100)[1] = kStation;
    ResourceCache cache = w.cache();
    WorldRandom random{99};
    auto covered = cache.initialize_level_terrain_radar(random);
    ASSERT_TRUE(covered) << covered.error().to_string();
    // The call returns the number of covered cells, which is also the number of draws it made.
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
    // Eight columns (x = 0, 32 to 224) of 256 cells, then seven rows (z = 32 to 224) that add 256
    // − 8 = 248 cells each, as the crossings are already counted: 2048 + 1736 = 3784.
    EXPECT_EQ(lines, 8u * 256 + 7 * 248);
  }
}

TEST(TerrainRadar, CoverageConeWrapsAroundTheMap) {
  RadarWorld w({10, 2, 6, 3});
  // One cell from the corner, so the cone has to wrap both ways: from x = 255 to 0 and from z = 0
  // to 255.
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
  // Worked through the wrap: (1, 2) is 2 east and 1 north of the station, √5 rounds down to 2 and
  // leaves level 2. (253, 4) is 2 west and 3 north, √13 rounds down to 3, which is outside the
  // radius.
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
  // Cells 100 and 101 share a byte because 100 is even: the low nibble 2 belongs to x = 100, the
  // high nibble 3 to x = 101. A pair starting at an odd x would lie in two bytes.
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
  // Shade = multiplier × (base − light level − 1) + colour, with the light level limited by the
  // coverage, here 1. For 0x25 the level's odd bit counts when bit 16 is drawn: 3 × (10 − 1 − 1) +
  // 5 = 29, otherwise 3 × 9 + 5 = 32. For 0xc3 the limit gives 3 × 8 + 3 = 27. With base 1 and
  // level 1 the bracket is −1 and the shade stops at 0; at the other end it stops at 34.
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
    // The state is chosen so that its next step gives the wanted value. If the drawing order
    // changed and another covered cell drew first, the flicker cases would test the wrong cell.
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
  // Radius 2 covers the cells with di² + dj² below 4: the station and its eight neighbours.
  ASSERT_EQ(cache.initialize_level_terrain_radar(random), 9u);
  // A mark no rebuild would leave in place: 77 is above the highest shade, 34. If it survives, the
  // second call has not shaded again.
  cache.terrain_radar->raster[5] = 77;
  const WorldRandom before = random;
  EXPECT_EQ(cache.initialize_level_terrain_radar(random), 0u);
  EXPECT_EQ(cache.terrain_radar->raster[5], 77);
  EXPECT_EQ(random, before);
}

// Installs the level the way the session does: the sea word of the new level
// is taken as seen, so no refresh is owed.
ResourceCache installed(const RadarWorld& w) {
  // Call this before `set_sea_level`: it records whatever sea word the terrain has now, so a
  // change made earlier would count as already seen and start no refresh.
  ResourceCache cache = w.cache();
  cache.sea_refresh_header = cache.level_terrain()->header_word();
  return cache;
}

// Stores the level in two's complement, low byte first, in header bytes 1 and 2: −32 is 0xffe0 and
// becomes 0xe0, 0xff. It writes to the cache's own terrain, since the fixture was copied when the
// cache was made.
void set_sea_level(ResourceCache& cache, std::int16_t raw) {
  cache.level_terrain()->header[1] = static_cast<std::uint8_t>(raw);
  cache.level_terrain()->header[2] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(raw) >> 8);
}

TEST(TerrainRadar, SeaRefreshBeforeTheRadarIsBuilt) {
  RadarWorld w;
  ResourceCache cache = w.cache();
  // The mismatch makes a refresh due while there is still no radar to shade, which is the state
  // under test.
  cache.sea_refresh_header = 1;  // differs from the level's word
  WorldRandom random;
  auto r = cache.advance_radar_sea_refresh(random);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, TerrainRadarError::Kind::Uninitialized);
  // The error does not hold the cycle back: the row moves from 0 to 1 while the start row keeps
  // the place where the cycle began.
  EXPECT_EQ(cache.sea_refresh_row, 1u);  // the row still advanced
  EXPECT_EQ(cache.sea_refresh_start_row, 0u);

  ResourceCache no_level({});
  // Without a level there is nothing to refresh, and that counts as 0 cells, not as an error.
  EXPECT_EQ(no_level.advance_radar_sea_refresh(random), 0u);
}

TEST(TerrainRadar, SeaRefreshCycle) {
  // On a wrapping map no cell is farther than √(128² + 128²), about 181.02, from the station.
  // Rounded down to 181 that is inside radius 182, and 1 − floor(181 × 1 / 182) is still 1. A peak
  // of 1 from a single station keeps each nibble from carrying into the next.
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
  // No shade is above 34, so 0xff marks a cell that has not been shaded again since this line.
  std::fill(raster.begin(), raster.end(), 0xff);
  const WorldRandom before = random;
  ASSERT_EQ(cache.advance_radar_sea_refresh(random), 256u);
  // The blocks make 16 × 16 = 256 cells a step, and as the whole map is covered each of them takes
  // one draw.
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
  // There is no station here, so the build covers nothing. The refresh still reports 256 cells a
  // step, because it counts the cells it shades and not the covered ones.
  ResourceCache cache = installed(w);
  WorldRandom random;
  ASSERT_TRUE(cache.initialize_level_terrain_radar(random));
  set_sea_level(cache, 32);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(cache.advance_radar_sea_refresh(random), 256u);
  // The second change comes with the row at 100. The cycle starts over from there and runs a full
  // 256 steps, not the 156 that were left, so the first 100 rows are shaded for the new sea level
  // too. The row wraps past 255 and ends at 100 again.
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
  // A byte holds the cells at x and x + 1, so the key moves by two; its low eight bits are x and
  // the rest is z. 0x33 gives both cells level 3.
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
  // For 0xE2 the draw makes no difference: with or without the odd bit, light level 7 is above the
  // coverage, so the pixel is (10 − 3 − 1) × 3 + 2 = 20. The infected cell gives 27 + 5 = 32,
  // which happens to equal the uncovered shade.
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

// --- the radar panel ------------------------------------------------------------

// An 8 × 8 raster from one 4 × 4 quadrant: its top-left corner left out, the
// pixels beside it short of one or two samples. Each pixel samples four
// neighbouring cells, two cells a pixel from the craft.
testkit::SectionBytes projection_8x8() {
  // Builds the three grids of the projection in the order they are parsed: a shade for each pixel
  // of the full 8 × 8 raster, then for one 4 × 4 quadrant the sample coordinates and the masks of
  // samples to leave out.
  std::vector<std::uint8_t> shade(64);
  for (std::size_t i = 0; i < shade.size(); ++i) shade[i] = static_cast<std::uint8_t>(i * 5 % 19);
  // Bit k set leaves out sample k of that pixel. 0xf drops the corner pixel entirely, 0x3 its
  // first two samples, and 0x1 the first one. The last mask, 0x8, drops sample 3 of the pixel
  // nearest the craft.
  const std::uint8_t masks[16] = {0xf, 0x3, 0x1, 0, 0x3, 0, 0, 0, 0x1, 0, 0, 0, 0, 0, 0, 0x8};
  // Offsets from the craft in 1/256 of a cell, x then z, for four samples a pixel: 16 bytes. Pixel
  // (1, 0) starts at x = −3 × 512 = −1536, six cells west, and z = 4 × 512 = 2048, eight cells
  // north. Its samples 2 and 3 lie one cell further south, at z = 7.
  testkit::ByteWriter coordinates;
  for (int qz = 0; qz < 4; ++qz)
    for (int qx = 0; qx < 4; ++qx)
      for (int k = 0; k < 4; ++k)
        coordinates.i16(static_cast<std::int16_t>(-(4 - qx) * 512 + (k % 2) * 256))
            .i16(static_cast<std::int16_t>((4 - qz) * 512 - (k / 2) * 256));
  return testkit::LinkageWriter()
      .grid(8, 8, 1, 1, shade)
      .grid(4, 4, 8, 16, std::move(coordinates).bytes())
      .grid(4, 4, 1, 1, {std::begin(masks), std::end(masks)})
      .section();
}

// System overlay 2 with 60 colours, system overlay 3 with the 8 × 8 projection
// and its layout, and a level whose radar colours start at entry 4.
struct ProjectionWorld {
  level::LevelState system2;
  level::LevelState system3;
  level::LevelState level;

  ProjectionWorld() {
    system2.system_id = 2;
    system2.color_palettes.emplace();
    // RGB555 with red, green and blue stepping at different rates, so that swapped channels show
    // up. Sixty entries are enough for base 4, whose last shade colour is 4 + 47 = 51.
    for (std::uint16_t i = 0; i < 60; ++i)
      system2.color_palettes->push_back(
          {static_cast<std::uint16_t>((i * 3 % 32) << 10 | (i * 7 % 32) << 5 | (i * 5 % 32)), 0, 0, 0, 0});
    system3.system_id = 3;
    // Raster 8 × 8; the map at (100, 50), 256 × 192; the status gap 8 and step 16.
    system3.fixup_data = qel_formats::system::FixupTable{{8, 8, 0, 0, 0, 0, 100, 50, 256, 192, 0, 8, 16}};
    std::vector<std::uint32_t> points(30, 0);
    // A point packs x in the low 16 bits and y in the high 16 bits, so this is (16, 24).
    points[10] = 16 | 24u << 16;
    points[29] = 40 | 300u << 16;
    system3.fixup_code = qel_formats::system::FixupTable{points};
    const auto linkage = projection_8x8();
    system3.linkage = qel_formats::linkage::parse_linkage(linkage.payload, 0).value();
    level.level_desc.emplace();
    level.level_desc->header[qel_formats::levels::draw_field::RADAR_COLOUR_BASE] = 4;
  }
  ResourceCache cache() const {
    ResourceCache c({system2, system3});
    c.append_level(level);
    return c;
  }
};

// Every cell covered; cell (x, z) takes colour (x + 3z) mod 35.
TerrainRadar terrain_radar() {
  // Made by hand, without a cache or a generator. The remainder by 35 keeps each value inside the
  // 35 terrain colours, and the factor 3 on z makes a mix-up of x and z change the picture. The
  // generation is what the map pictures are checked against.
  TerrainRadar t;
  t.coverage.assign(256 * 256 / 2, 0x11);
  t.raster.resize(256 * 256);
  for (std::size_t z = 0; z < 256; ++z)
    for (std::size_t x = 0; x < 256; ++x) t.raster[z * 256 + x] = static_cast<std::uint8_t>((x + 3 * z) % 35);
  t.generation = 1;
  return t;
}

// An actor in world units: its type, metadata flags and state word.
entity::Entity actor(std::uint32_t id, std::uint32_t type, std::uint32_t flags, float x, float z,
                     std::uint32_t state = 1, std::uint32_t known = 0x4000) {
  // By default state bit 0 is set and bit 14 is known and clear, which makes the actor count for
  // the radar. With both words zero it is passed over without a draw, which is how `store` keeps
  // the player's craft off the panel.
  entity::Entity e;
  e.id = id;
  e.entity_type = type;
  e.capability_flags = flags;
  e.position = {x, 0.0f, z};
  e.state_flags = {state, known};
  return e;
}

// The player's craft at the middle of the map; it shows nothing itself.
entity::EntityManager store(std::vector<entity::Entity> others) {
  // The craft has id 1, so the others start at 2. They are appended in the given order, and that
  // order decides which actor gets which draw.
  entity::EntityManager m;
  m.append_live_entity(actor(1, 46, 0, 128.0f, 128.0f, 0, 0));
  m.player_id = 1;
  for (auto& e : others) m.append_live_entity(std::move(e));
  return m;
}

// One text line per raster row and eight hex digits per pixel, so a difference from the golden
// file points to its row and column. Changing this format means writing the golden file again.
std::string raster_text(const GameplayRadarFrame& f) {
  std::string out;
  for (std::uint32_t r = 0; r < f.height; ++r) {
    for (std::uint32_t j = 0; j < f.width; ++j) {
      const std::uint8_t* p = f.rgba.data() + (std::size_t{r} * f.width + j) * 4;
      out += fmt::format("{}{:02x}{:02x}{:02x}{:02x}", j == 0 ? "" : " ", p[0], p[1], p[2], p[3]);
    }
    out += "\n";
  }
  return out;
}

// The position is not checked: column and row must lie inside the frame.
std::array<std::uint8_t, 4> pixel(const GameplayRadarFrame& f, std::uint32_t col, std::uint32_t row) {
  const std::uint8_t* p = f.rgba.data() + (std::size_t{row} * f.width + col) * 4;
  return {p[0], p[1], p[2], p[3]};
}

std::array<std::uint8_t, 4> opaque(std::uint16_t rgb565) {
  const auto c = rgb565_channels(rgb565);
  return {c[0], c[1], c[2], 255};
}

TEST(GameplayRadarLayout, FromTheSystemLayout) {
  const ResourceCache cache = ProjectionWorld().cache();
  const auto l = GameplayRadarLayout::from_cache(cache, 2);
  ASSERT_TRUE(l);
  // The values come out of the table by index, 6 to 9 for the map and point 10 for the panel; 800
  // × 600 is the size of tier 2.
  EXPECT_EQ(*l, (GameplayRadarLayout{8, 8, 100, 50, 256, 192, 16, 24, 800, 600}));
  EXPECT_FALSE(GameplayRadarLayout::from_cache(cache, 0)) << "the HUD's tiers only";
  EXPECT_EQ(GameplayRadarLayout::from_source(cache, 0)->tier_width, 320u);

  struct Case {
    const char* what;
    std::size_t value;
    std::uint32_t to;
  };
  // `value` is the index of the table entry to overwrite. The corner is read as signed, so
  // 0xffffffff is −1 and 0x80000000 the lowest negative number. A map side of 1 is just under the
  // minimum of 2.
  const Case cases[] = {
      {"an empty raster", 0, 0},
      {"a map left of the screen", 6, 0xffffffff},
      {"a map above it", 7, 0x80000000},
      {"a map 1 wide", 8, 1},
      {"a map 1 high", 9, 1},
  };
  for (const auto& c : cases) {
    ProjectionWorld w;
    w.system3.fixup_data->entries[c.value] = c.to;
    EXPECT_FALSE(GameplayRadarLayout::from_cache(w.cache(), 1)) << c.what;
  }
  ProjectionWorld short_points;
  // Ten entries leave points 0 to 9, so point 10 is the first one gone.
  short_points.system3.fixup_code->entries.resize(10);
  EXPECT_FALSE(GameplayRadarLayout::from_cache(short_points.cache(), 1)) << "no point 10";
}

TEST(GameplayRadar, FromTheCacheWithTheLevelsColours) {
  const auto radar = GameplayRadar::from_cache(ProjectionWorld().cache(), 1);
  ASSERT_TRUE(radar);
  EXPECT_EQ(radar->tables.width, 8u);
  EXPECT_EQ((std::array{radar->map_left, radar->map_top, radar->panel_x, radar->panel_y}),
            (std::array{100, 50, 16, 24}));
  EXPECT_EQ(radar->tier_width, 640u);
  EXPECT_FALSE(radar->pictures);
  EXPECT_EQ(radar->animation, MapAnimation{});
  // Entry 4 + 32 (base 4) of the palette: RGB555 (12, 28, 20) as RGB565, the green doubled.
  const auto rgb565 = [](std::uint16_t i) {
    const std::uint16_t c = static_cast<std::uint16_t>((i * 3 % 32) << 10 | (i * 7 % 32) << 5 | (i * 5 % 32));
    return static_cast<std::uint16_t>((c >> 5) << 6 | (c & 0x1f));
  };
  EXPECT_EQ(radar->colours.shade[0], rgb565(36));
  EXPECT_EQ(radar->colours.shade[15], rgb565(51));
  EXPECT_EQ(radar->colours.terrain[0], rgb565(4));
  EXPECT_EQ(radar->colours.terrain[31], rgb565(35));
  // The last three terrain colours are palette entries 31, 34 and 33 themselves. Unlike the rest,
  // they do not move with the level's base.
  EXPECT_EQ((std::array{radar->colours.terrain[32], radar->colours.terrain[33], radar->colours.terrain[34]}),
            (std::array{rgb565(31), rgb565(34), rgb565(33)}));
  EXPECT_EQ(radar->colours.blip[3], rgb565(32));
  EXPECT_EQ(radar->colours.blip[6], rgb565(35));

  struct Case {
    const char* what;
    void (*spoil)(ProjectionWorld&);
  };
  // Base 13 needs entries up to 13 + 47 = 60, one more than the palette's last, 59. The raster
  // case changes only the layout's width to 16, while the projection tables stay at 8.
  const Case cases[] = {
      {"no linkage", [](ProjectionWorld& w) { w.system3.linkage.reset(); }},
      {"a raster of another size", [](ProjectionWorld& w) { w.system3.fixup_data->entries[0] = 16; }},
      {"colours past the palette",
       [](ProjectionWorld& w) { w.level.level_desc->header[qel_formats::levels::draw_field::RADAR_COLOUR_BASE] = 13; }},
      {"no level descriptor", [](ProjectionWorld& w) { w.level.level_desc.reset(); }},
  };
  for (const auto& c : cases) {
    ProjectionWorld w;
    c.spoil(w);
    EXPECT_FALSE(GameplayRadar::from_cache(w.cache(), 1)) << c.what;
  }
  EXPECT_FALSE(GameplayRadar::from_cache(ProjectionWorld().cache(), 4));
  // Tier 0 works here although `GameplayRadarLayout::from_cache` refuses it: the radar accepts the
  // full range 0 to 3.
  EXPECT_TRUE(GameplayRadar::from_cache(ProjectionWorld().cache(), 0));
}

TEST(GameplayRadar, LayoutRefresh) {
  const GameplayRadarLayout good{8, 8, 10, 20, 300, 200, 5, 6, 800, 600};
  struct Case {
    const char* what;
    GameplayRadarLayout layout;
    std::optional<bool> refused_for_size;
  };
  // No value in the last column means the layout is accepted; true means the raster size differs,
  // false that the layout itself is invalid. The empty raster also differs from 8 × 8 but must
  // report false, so validity is judged before the size is compared.
  const Case cases[] = {
      {"valid", good, std::nullopt},
      {"another raster", {16, 8, 10, 20, 300, 200, 5, 6, 800, 600}, true},
      {"an empty raster", {0, 8, 10, 20, 300, 200, 5, 6, 800, 600}, false},
      {"no tier", {8, 8, 10, 20, 300, 200, 5, 6, 0, 600}, false},
      {"a thin map", {8, 8, 10, 20, 1, 200, 5, 6, 800, 600}, false},
  };
  for (const auto& c : cases) {
    const auto prepared = GameplayRadar::prepare_layout_refresh(8, 8, c.layout);
    ASSERT_EQ(prepared.has_value(), !c.refused_for_size) << c.what;
    if (c.refused_for_size) {
      EXPECT_EQ(prepared.error().raster_size_differs, *c.refused_for_size) << c.what;
    }
  }
  auto radar = *GameplayRadar::from_cache(ProjectionWorld().cache(), 1);
  const TerrainRadar terrain = terrain_radar();
  // Builds the pictures first, so that the refreshes below have something to keep or drop.
  radar.map_pictures(terrain);
  GameplayRadarLayout moved = *GameplayRadarLayout::from_cache(ProjectionWorld().cache(), 3);
  moved.map_left = 7;
  // Moving the map and changing the tier keep the pictures, as those depend on the map's size and
  // not on its place. The height of 100 further down makes them stale.
  radar.refresh_layout(moved);
  EXPECT_TRUE(radar.pictures) << "the map kept its size";
  EXPECT_EQ(radar.map_left, 7);
  EXPECT_EQ(radar.tier_width, 1024u);
  moved.map_height = 100;
  radar.refresh_layout(moved);
  EXPECT_FALSE(radar.pictures);
  EXPECT_EQ(radar.map_height, 100u);
}

TEST(GameplayRadarFrame, ProjectionTableGolden) {
  const auto radar = *GameplayRadar::from_cache(ProjectionWorld().cache(), 1);
  const TerrainRadar terrain = terrain_radar();
  // At the craft, 30 units east, 100 units north (a halo on the rim), 100
  // units south (halo-only in the blinking phase: never on the rim), and a
  // carried one.
  entity::Entity carried = actor(6, 12, 0x0001, 129.0f, 128.0f);
  carried.carrier_id = 1;
  const auto manager = store({actor(2, 10, 0x0200, 128.0f, 128.0f), actor(3, 11, 0x0c00, 158.0f, 128.0f),
                              actor(4, 12, 0x8000, 128.0f, 228.0f), actor(5, 13, 0x0010, 128.0f, 28.0f, 0x4000, 0x4000),
                              std::move(carried)});
  WorldRandom random{7};
  const auto frame = radar.hud_frame(terrain, manager, 20, random);
  ASSERT_TRUE(frame);
  EXPECT_EQ(random, WorldRandom{7}) << "every cell is covered";
  EXPECT_EQ((std::array{frame->width, frame->height}), (std::array{8u, 8u}));
  EXPECT_EQ((std::array{frame->panel_x, frame->panel_y}), (std::array{16, 24}));

  const std::string text = raster_text(*frame);
  const auto golden = std::filesystem::path(__FILE__).parent_path() / "gameplay_radar_raster_golden.txt";
  // With the variable set the golden file is rewritten and then compared with itself, so such a
  // run passes whatever the picture looks like; look through the changed file before keeping it.
  // Without the variable, an unreadable file reads as empty text and the comparison fails.
  if (std::getenv("QEL_UPDATE_GOLDEN") != nullptr) testkit::write_text(golden, text);
  std::ifstream in(golden);
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(text, expected.str());

  // The actor at the craft's position is the dot in the middle.
  EXPECT_EQ(pixel(*frame, 4, 4), opaque(radar.colours.blip[2]));
  EXPECT_EQ(pixel(*frame, 6, 4), opaque(radar.colours.blip[6])) << "30 units east";
  EXPECT_EQ(pixel(*frame, 0, 0), (std::array<std::uint8_t, 4>{0, 0, 0, 0})) << "left out";
  // Samples 0 and 1 left out: the average of the other two, half opaque.
  const auto sample = [&](std::uint32_t x, std::uint32_t z) {
    return rgb565_channels(radar.colours.terrain[(x + 3 * z) % 35]);
  };
  // The craft is in cell (128, 128). Pixel (1, 0) samples cells 6 and 5 to the west in x, 122 and
  // 123, and 7 to the north in z, 135. Two samples of four give the opacity 255 × 2 / 4 = 127,
  // while the colour is averaged over the two that count.
  const auto a = sample(122, 135);
  const auto b = sample(123, 135);
  EXPECT_EQ(pixel(*frame, 1, 0), (std::array<std::uint8_t, 4>{static_cast<std::uint8_t>((a[0] + b[0]) / 2),
                                                              static_cast<std::uint8_t>((a[1] + b[1]) / 2),
                                                              static_cast<std::uint8_t>((a[2] + b[2]) / 2), 127}));
}

TEST(GameplayRadarFrame, BlipsByDistanceClassAndBlink) {
  const auto radar = *GameplayRadar::from_cache(ProjectionWorld().cache(), 1);
  const TerrainRadar terrain = terrain_radar();
  WorldRandom random;
  // The bare landscape with just the craft, which shows nothing, is what later frames are compared
  // with.
  const auto land = *radar.hud_frame(terrain, store({}), 20, random);
  // What changed from the bare landscape: the dot's pixel and its ring of eight.
  struct Change {
    bool centre;
    int ring;
  };
  // The dot must be at least one pixel from the edge: the ring reads column and row ± 1, and these
  // are unsigned.
  const auto changes = [&](const GameplayRadarFrame& f, std::uint32_t col, std::uint32_t row) {
    Change c{pixel(f, col, row) != pixel(land, col, row), 0};
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if ((dx || dy) && pixel(f, col + dx, row + dy) != pixel(land, col + dx, row + dy)) ++c.ring;
    return c;
  };
  struct Case {
    const char* what;
    std::uint32_t flags;
    float z;
    std::uint32_t tick;
    std::uint32_t state;
    std::uint32_t known;
    std::uint32_t row;
    Change change;
  };
  // Tick 20 falls in the blinking-on phase and tick 40 in the off phase. State bit 14 works
  // differently by class: set and known, it hides a 0x0001 actor but leaves a 0x0010 actor as a
  // halo without a dot. On the rim the 0x0001 dot stays and loses its halo, while 0x8000 has a
  // halo there even at tick 40.
  const Case cases[] = {
      {"near, blinking on", 0x0001, 140, 20, 1, 0x4000, 3, {true, 8}},
      {"near, blinking off", 0x0001, 140, 40, 1, 0x4000, 3, {true, 0}},
      {"100 units north: on the rim, no halo", 0x0001, 228, 20, 1, 0x4000, 1, {true, 0}},
      {"halo-only class on the rim: nothing", 0x0010, 228, 20, 0x4000, 0x4000, 1, {false, 0}},
      {"halo-only class near, blinking on", 0x0010, 140, 20, 0x4000, 0x4000, 3, {false, 8}},
      {"halo-only class near, blinking off", 0x0010, 140, 40, 0x4000, 0x4000, 3, {false, 0}},
      {"class 0x0010 with state bit 14 unknown", 0x0010, 140, 20, 0x4000, 0, 3, {false, 0}},
      {"class 0x0010, alive", 0x0010, 140, 40, 1, 0x4000, 3, {true, 0}},
      {"class 0x8000 on the rim: its halo", 0x8000, 228, 40, 1, 0x4000, 1, {false, 8}},
      {"no radar class", 0x0002, 140, 20, 1, 0x4000, 3, {false, 0}},
      {"neither flagged nor free", 0x0001, 140, 20, 0x4000, 0x4000, 3, {false, 0}},
  };
  for (const auto& c : cases) {
    const auto f =
        *radar.hud_frame(terrain, store({actor(2, 10, c.flags, 128.0f, c.z, c.state, c.known)}), c.tick, random);
    const Change got = changes(f, 4, c.row);
    EXPECT_EQ(got.centre, c.change.centre) << c.what;
    EXPECT_EQ(got.ring, c.change.ring) << c.what;
  }
}

TEST(GameplayRadarFrame, UncoveredActorsShowOneFrameInFour) {
  const auto radar = *GameplayRadar::from_cache(ProjectionWorld().cache(), 1);
  TerrainRadar terrain = terrain_radar();
  std::fill(terrain.coverage.begin(), terrain.coverage.end(), 0);
  struct Case {
    const char* what;
    entity::Entity e;
    std::uint32_t draw;  // the generator's next state
    int steps;
    bool shown;
  };
  // The low 16 bits of the draw do not matter: 0x0000ffff lets the actor show and 0x00010000 hides
  // it. An actor without a radar class still takes its draw, so the sequence does not depend on
  // what can be seen. Type 46, the player's craft, takes none.
  const Case cases[] = {
      {"drawn in", actor(2, 10, 0x0001, 128, 140), 0x0000ffff, 1, true},
      {"drawn out", actor(2, 10, 0x0001, 128, 140), 0x00010000, 1, false},
      {"no radar class, a draw all the same", actor(2, 10, 0x0002, 128, 140), 0, 1, false},
      {"the player's craft needs no draw", actor(2, 46, 0x0001, 128, 140), 0x00030000, 0, true},
      {"not considered, no draw", actor(2, 10, 0x0001, 128, 140, 0, 0), 0, 0, false},
  };
  for (const auto& c : cases) {
    WorldRandom random{testkit::world_random_state_before(c.draw)};
    const WorldRandom before = random;
    const auto f = *radar.hud_frame(terrain, store({c.e}), 40, random);
    EXPECT_EQ(steps_between(before, random), c.steps) << c.what;
    EXPECT_EQ(pixel(f, 4, 3) == opaque(radar.colours.blip[0]), c.shown) << c.what;
    // A frame nobody sees makes the same draws.
    WorldRandom unseen = before;
    radar.unseen_frame(terrain, store({c.e}), unseen);
    EXPECT_EQ(unseen, random) << c.what;
  }
  // Several actors, one carried: the draws in the store's order, the same either way.
  entity::Entity carried = actor(5, 10, 0x0001, 128, 150);
  carried.carrier_id = 2;
  const auto several = store({actor(2, 10, 0x0001, 128, 140), actor(3, 11, 0x0002, 140, 128), std::move(carried),
                              actor(4, 12, 0x0010, 120, 128, 0x4000, 0x4000)});
  WorldRandom drawn{99};
  WorldRandom unseen{99};
  radar.hud_frame(terrain, several, 40, drawn);
  radar.unseen_frame(terrain, several, unseen);
  // Four actors but three draws: the carried one takes none. The other three each take one,
  // whatever their class.
  EXPECT_EQ(steps_between(WorldRandom{99}, unseen), 3);
  EXPECT_EQ(unseen, drawn);
  // Without a player there is no frame, and no draw.
  entity::EntityManager no_player;
  no_player.append_live_entity(actor(2, 10, 0x0001, 128, 140));
  WorldRandom none{99};
  radar.unseen_frame(terrain, no_player, none);
  EXPECT_EQ(none, WorldRandom{99});
}

TEST(GameplayRadarFrame, NothingWithoutAPlayerAndBadColoursStop) {
  const auto radar = *GameplayRadar::from_cache(ProjectionWorld().cache(), 1);
  TerrainRadar terrain = terrain_radar();
  WorldRandom random;
  entity::EntityManager no_player;
  EXPECT_FALSE(radar.hud_frame(terrain, no_player, 0, random));
  // 35 is one past the last terrain colour. The frame must stop with a fatal error rather than
  // read beyond the table.
  std::fill(terrain.raster.begin(), terrain.raster.end(), 35);
  EXPECT_THROW(radar.hud_frame(terrain, store({}), 0, random), qel_core::FatalStop);
}

TEST(GameplayRadar, PanelDrawnAtItsPlaceOnTheWindow) {
  GameplayRadarFrame f;
  f.width = 2;
  f.height = 2;
  f.rgba = {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255};
  f.panel_x = 16;
  f.panel_y = 24;
  f.tier_width = 640;
  f.tier_height = 480;
  struct Case {
    std::pair<std::uint32_t, std::uint32_t> viewport;
    qel_render::UiSubmissionPolicy policy;
    std::int32_t x, y;
    std::uint32_t size;
  };
  // Anchored at the bottom right, unless the interface is one fitted picture.
  const Case cases[] = {{{640, 480}, qel_render::UiSubmissionPolicy::CenteredScaled, 16, 24, 2},
                        {{800, 600}, qel_render::UiSubmissionPolicy::TopLeft, 176, 144, 2},
                        {{1280, 960}, qel_render::UiSubmissionPolicy::CenteredFit, 32, 48, 4}};
  for (const auto& c : cases) {
    testkit::RecordingRenderer r;
    r.viewport = c.viewport;
    r.policy = c.policy;
    draw_gameplay_radar(r, f);
    // The order is scene, clip, sprite: the scene is set up without fog and the clip rectangle
    // cleared before the picture goes out, so neither affects it.
    ASSERT_EQ(r.calls.size(), 3u);
    EXPECT_FALSE(std::get<testkit::RecordingRenderer::Scene>(r.calls[0]).fog);
    EXPECT_EQ(std::get<testkit::RecordingRenderer::Clip>(r.calls[1]).rect, std::nullopt);
    const auto& s = std::get<testkit::RecordingRenderer::Sprite>(r.calls[2]);
    EXPECT_EQ((std::array{s.x, s.y}), (std::array{c.x, c.y})) << c.viewport.first;
    EXPECT_EQ(s.width, c.size);
    EXPECT_EQ(s.blend, std::nullopt);
    EXPECT_EQ(s.at(c.size - 1, c.size - 1), (std::array<std::uint8_t, 4>{10, 11, 12, 255}));
  }
}

// --- the full-screen map --------------------------------------------------------

TEST(FullscreenMapPicture, NearestAndSmooth) {
  std::array<std::uint16_t, 35> colours{};
  // Red carries the index, so one channel is enough to tell which colour a pixel took. The
  // checkerboard uses indices 0 and 30.
  for (std::size_t i = 0; i < colours.size(); ++i) colours[i] = static_cast<std::uint16_t>(i << 11 | i << 5);
  std::vector<std::uint8_t> indices(256 * 256, 0);
  for (std::size_t z = 0; z < 256; ++z)
    for (std::size_t x = 0; x < 256; ++x) indices[z * 256 + x] = static_cast<std::uint8_t>((x + z) % 2 * 30);

  // Two pixels wide: cells 0 and 254 only; the top row is the far north.
  const auto narrow = build_fullscreen_map(indices, colours, 2, 3, false);
  ASSERT_EQ((std::array{narrow.width, narrow.height}), (std::array{2u, 3u}));
  const auto red = [&](const RgbaPicture& p, std::uint32_t k, std::uint32_t i) {
    return p.rgba[(i * p.width + k) * 4];
  };
  const auto colour_of = [&](std::size_t x, std::size_t z) {
    return rgb565_channels(colours[indices[z * 256 + x]])[0];
  };
  // Samples run evenly from cell 0 to cell 254: two columns give 0 and 254, three rows from the
  // top give z = 254, 127 and 0. Only the middle row has an odd x + z and is bright, so it also
  // tells the rows apart.
  EXPECT_EQ(red(narrow, 0, 0), colour_of(0, 254));
  EXPECT_EQ(red(narrow, 1, 0), colour_of(254, 254));
  EXPECT_EQ(red(narrow, 0, 1), colour_of(0, 127));
  EXPECT_EQ(red(narrow, 1, 2), colour_of(254, 0));
  EXPECT_EQ(narrow.rgba[3], 255);

  // Smooth: the first sample lies half-way between four cells, two of each
  // colour of the checkerboard; the nearest cell (0, 254) is dark.
  const auto smooth = build_fullscreen_map(indices, colours, 512, 384, true);
  const auto nearest = build_fullscreen_map(indices, colours, 512, 384, false);
  const std::uint8_t bright = rgb565_channels(colours[30])[0];
  // Index 30 has red 247 once its top bits are repeated, so two bright and two dark cells blend to
  // 247 × 2 / 4 = 123, rounded down.
  EXPECT_EQ(red(smooth, 0, 0), bright / 2);
  EXPECT_EQ(red(nearest, 0, 0), 0);
  for (std::uint32_t k = 0; k < 512; k += 37) {
    EXPECT_TRUE(red(nearest, k, 100) == 0 || red(nearest, k, 100) == bright) << k;
    EXPECT_LE(red(smooth, k, 100), bright) << k;
  }

  EXPECT_THROW(build_fullscreen_map(indices, colours, 1, 3, false), qel_core::FatalStop);
  // One past the last of the 35 colours. The map is sampled at full size here so that cell (3, 0)
  // is reached.
  indices[3] = 35;
  EXPECT_THROW(build_fullscreen_map(indices, colours, 256, 256, false), qel_core::FatalStop);
}

TEST(MapAnimation, PicturesThenBlinkingIcons) {
  MapAnimation a;
  a.advance(10'000);
  EXPECT_EQ(a, MapAnimation{}) << "closed";
  a.open_map();
  EXPECT_EQ(a, (MapAnimation{0, 1, 0, true}));
  a.advance(10'000);
  EXPECT_EQ(a.stage, 2);
  EXPECT_FALSE(a.showing());
  a.advance(10'000);
  // The third frame sets icon phase 1 along with the pictures. The timer is still 0 here and after
  // the fourth frame, so the blinking is timed from the frame after that.
  EXPECT_EQ(a, (MapAnimation{0, 3, 1, true}));
  a.advance(10'000);
  EXPECT_EQ(a, (MapAnimation{0, 4, 1, true}));
  std::vector<int> advanced;
  for (int frame = 1; frame <= 31; ++frame) {
    const auto phase = a.icon_phase;
    a.advance(10'000);
    if (a.icon_phase != phase) advanced.push_back(frame);
  }
  // Ten frames of 10 ms fill a phase, and the icon phase changes on the frame after that: the
  // 11th, not the 10th. What is left over carries on, which keeps the changes ten frames apart.
  EXPECT_EQ(advanced, (std::vector<int>{11, 21, 31}));
  EXPECT_EQ(a.icon_phase, 1) << "1, 2, 0, 1";
  // The timer holds 10,000 by now. A sum that wrapped round would leave 9,999; held at the
  // maximum, 4,294,967,295, it leaves 67,295 after whole phases of 100,000 are taken off.
  a.advance(0xFFFFFFFF);
  EXPECT_EQ(a.timer_us, 0xFFFFFFFFu % 100'000u + 0u) << "saturated, then whole phases taken";
  a.close_map();
  EXPECT_FALSE(a.showing());
}

}  // namespace
}  // namespace qel_game::gameplay_radar::gameplay_radar_test
