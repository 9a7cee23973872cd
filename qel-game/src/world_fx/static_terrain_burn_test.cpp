/*
 * Burns single terrain cells in a prepared world and compares the outcome, cell bytes, journal,
 * network sends and radar with fixed expected values. A test places an object on a cell and then
 * burns it by the returned key, while one world object supplies the cache, effects, entities and
 * scheduler to the calls. Snapshots taken around a call show that a refused or repeated burn
 * leaves the recorded state alone. The later tests cover the immediate and network entry points,
 * the unburn, and the radar coverage a station takes away and gives back.
 */
#include "qel_game/world_fx/static_terrain_burn.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "qel_game/world_fx/terrain_crater.hpp"
#include "testkit/cache_models.hpp"
#include "testkit/terrain_effects_world.hpp"

namespace qel_game::static_terrain_burn::static_terrain_burn_test {
namespace {

using resource_cache::NetworkCellChange;
using testkit::TerrainEffectsWorld;
using world_fx::ScatterSend;

constexpr std::uint32_t CRATER_KIND = 27;
constexpr std::uint32_t STATION_KIND = 8;
constexpr std::uint32_t BURST_KIND = 7;  // no damage program, bursts of class 16
constexpr std::uint32_t PLAIN_KIND = 2;  // no program, no burst

// Whole expected results, so comparing with one of these also fails when the call returned an
// error. Flags not named here keep their defaults.
const BurnResult BURNED = BurnOutcome{.proceeded = true, .settled = true};
const BurnResult BURNED_WITH_BURST = BurnOutcome{.proceeded = true, .burst = true, .settled = true};

// A world with network sends and the cell journal on, and a radar.
struct BurnWorld : TerrainEffectsWorld {
  BurnWorld() {
    // Both recorders must be on before a burn: scatters() and the journal checks dereference them
    // as optionals.
    fx.set_network_sends(true);
    cache.set_network_cell_journal(std::vector<NetworkCellChange>{});
    install_radar(3, 4);
  }
  BurnResult burn(std::uint16_t key, bool emit_burst = true) {
    return apply_terrain_burn(key, cache, entities, fx, scheduler, emit_burst);
  }
  std::vector<ScatterSend> scatters() const {
    std::vector<ScatterSend> out;
    for (const auto& send : *fx.network_sends)
      if (const auto* s = std::get_if<ScatterSend>(&send)) out.push_back(*s);
    return out;
  }
};

// Everything a burn may change.
struct Snapshot {
  std::vector<qel_formats::terrain::TerrainCell> cells;
  std::optional<std::vector<NetworkCellChange>> journal;
  bool terrain_changed;
  std::optional<gameplay_radar::TerrainRadar> radar;
  std::optional<std::vector<world_fx::NetworkSend>> sends;
  // Only the number of live particles and, below, of started programs is kept, so swapping one for
  // another would go unnoticed.
  std::uint64_t particles;
  std::size_t programs;
  std::vector<entity::Entity> entities;

  explicit Snapshot(BurnWorld& w)
      : cells(w.cache.level_terrain() != nullptr ? w.terrain().cells : decltype(cells){}),
        journal(w.cache.network_cell_journal),
        terrain_changed(w.cache.terrain_changed),
        radar(w.cache.terrain_radar),
        sends(w.fx.network_sends),
        particles(w.fx.pool.live_count),
        programs(testkit::started_programs(w.scheduler).size()),
        entities(w.entities) {}
  // Radars are compared by coverage, raster and generation only. Presence is compared first, so
  // that when this radar exists the other one can be dereferenced too.
  bool operator==(const Snapshot& o) const {
    return cells == o.cells && journal == o.journal && terrain_changed == o.terrain_changed &&
           radar.has_value() == o.radar.has_value() &&
           (!radar || (radar->coverage == o.radar->coverage && radar->raster == o.radar->raster &&
                       radar->generation == o.radar->generation)) &&
           sends == o.sends && particles == o.particles && programs == o.programs && entities == o.entities;
  }
};

TEST(StaticTerrainBurn, TheCraterKindDigsACraterAndBursts) {
  BurnWorld w;
  // Attribute bit 4 (0x10) marks the infection and bit 3 (0x08) the burn, so this cell starts
  // infected and unburned.
  const std::uint16_t key = w.place(50, 60, 9, CRATER_KIND, 0x10);  // infected
  const BurnResult first = w.burn(key);
  ASSERT_TRUE(first) << first.error().text;
  // Positional flags: proceeded first, burst third, settled last. The second is true here for the
  // crater and false in the whole table of the next test.
  EXPECT_EQ(*first, (BurnOutcome{true, true, true, true}));

  // The same pit as a crater of radius 2048 and depth 20 at the cell's centre dug into a twin world.
  BurnWorld twin;
  // 0x18 is the infected attribute with the burned bit already set, since the crater is dug here
  // without a burn; the whole cell grids can then be compared.
  twin.place(50, 60, 9, CRATER_KIND, 0x18);
  // Cells are 256 raw units wide and a height step is 32, so the centre is x = 12928, y = 320, z =
  // 15488, and radius 2048 spans 8 cells.
  const terrain_crater::CraterRequest request{.radius_raw = 2048,
                                              .depth = 20,
                                              .x_raw = 50 * 256 + 128,
                                              .y_raw = 10 * 32,
                                              .z_raw = 60 * 256 + 128,
                                              .shade = 1,
                                              .colour_bits = 4};
  ASSERT_TRUE(terrain_crater::apply_world_terrain_crater(twin.entities, twin.cache, twin.fx, twin.scheduler, request));
  EXPECT_EQ(w.terrain().cells, twin.terrain().cells);
  EXPECT_EQ(w.cell(50, 60)[0], static_cast<std::uint8_t>(-15));
  EXPECT_EQ(w.cell(50, 60)[2] & 0x18, 0x08);  // burned; the pit cleared the infection

  // Its own object is handed to the static damage programs; then the burst:
  // 16000 / 100 particles of class 93 over the dug cell, spread by the model
  // of the burned, no longer infected object.
  EXPECT_EQ(testkit::started_programs(w.scheduler), (std::vector<std::pair<std::uint16_t, std::uint32_t>>{{key, 0x4C99A8}}));
  ASSERT_EQ(w.scatters().size(), 1u);
  EXPECT_EQ(w.scatters()[0], (ScatterSend{.count = 160,
                                          .x = 50 * 256 + 128,
                                          .y = -15 * 32,
                                          .z = 60 * 256 + 128,
                                          .spread = 37,
                                          .even_class = 93,
                                          .odd_class = 93}));

  const Snapshot after(w);
  EXPECT_EQ(w.burn(key), BurnResult{BurnOutcome{}});
  EXPECT_EQ(Snapshot(w), after);
}

TEST(StaticTerrainBurn, OutcomesByKind) {
  struct Case {
    const char* what;
    std::uint32_t kind;
    std::uint8_t object;
    std::uint8_t attribute;
    bool emit_burst;
    BurnOutcome outcome;
    std::optional<ScatterSend> burst;
  };
  // The two bursts differ only in spread, 17 for the clean object and 19 for the infected one,
  // because the infection bit survives the burn and selects another model. Height 10 gives y = 10
  // * 32 = 320. An empty cell still burns.
  const Case cases[] = {
      {"empty cell", PLAIN_KIND, 0, 0x02, true, {true, false, false, true}, {}},
      {"plain kind", PLAIN_KIND, 4, 0x02, true, {true, false, false, true}, {}},
      {"bursting kind",
       BURST_KIND,
       4,
       0x02,
       true,
       {true, false, true, true},
       ScatterSend{100, 7 * 256 + 128, 320, 3 * 256 + 128, 17, 16, 16}},
      {"bursting kind, infected",
       BURST_KIND,
       4,
       0x12,
       true,
       {true, false, true, true},
       ScatterSend{100, 7 * 256 + 128, 320, 3 * 256 + 128, 19, 16, 16}},
      {"bursting kind, quiet", BURST_KIND, 4, 0x02, false, {true, false, false, true}, {}},
  };
  for (const Case& c : cases) {
    BurnWorld w;
    const std::uint16_t key = w.place(7, 3, c.object, c.kind, c.attribute);
    const BurnResult result = w.burn(key, c.emit_burst);
    ASSERT_TRUE(result) << c.what << ": " << result.error().text;
    EXPECT_EQ(*result, c.outcome) << c.what;
    EXPECT_EQ(w.cell(7, 3)[2], c.attribute | 0x08) << c.what;
    EXPECT_TRUE(w.cache.terrain_changed) << c.what;
    // The third value is 1 for a burn; the unburn test below expects 0 there. The attribute is the
    // one after the change, so 0x12 is journalled as 0x1A.
    EXPECT_EQ(*w.cache.network_cell_journal,
              (std::vector<NetworkCellChange>{{1, {7, 3}, 1, static_cast<std::uint8_t>(c.attribute | 0x08), c.object}}))
        << c.what;
    EXPECT_EQ(w.scatters(), c.burst ? std::vector<ScatterSend>{*c.burst} : std::vector<ScatterSend>{}) << c.what;
    EXPECT_TRUE(testkit::started_programs(w.scheduler).empty()) << c.what;
  }
}

TEST(StaticTerrainBurn, FailedChecksChangeNothing) {
  struct Case {
    const char* what;
    std::function<std::uint16_t(BurnWorld&)> setup;
    std::string text;
  };
  const std::uint8_t object = 9;
  const Case cases[] = {
      {"no level terrain",
       [](BurnWorld& w) {
         w.cache.unload_level();
         return cell_key(1, 1);
       },
       "burn terrain"},
      {"object beyond the records",
       [](BurnWorld& w) {
         w.cache.terrain_radar.reset();  // with a radar its listener finds this first
         w.objects().resize(5);
         w.cell(1, 1)[1] = 7;
         return cell_key(1, 1);
       },
       "burn static descriptor"},
      {"kind above 31", [](BurnWorld& w) { return w.place(1, 1, object, 32); }, "burn static kind"},
      {"unknown burned model",
       [](BurnWorld& w) {
         // Frame 1 is the model of a burned, uninfected object, and MODEL_COUNT is the first
         // number past the models. The check must therefore look at the model shown after the
         // burn, before the burned bit is written.
         w.objects()[object].frames[1] = TerrainEffectsWorld::MODEL_COUNT;
         return w.place(1, 1, object, BURST_KIND);
       },
       "burn burst model"},
      {"crater without a level descriptor",
       [](BurnWorld& w) {
         testkit::change_cache_level(w.cache, [](level::LevelState& l) { l.level_desc.reset(); });
         return w.place(1, 1, object, CRATER_KIND);
       },
       "crater world"},
      {"crater over an object of no static kind",
       [](BurnWorld& w) {
         // The crater reaches this neighbour two cells away, so one bad object under the pit must
         // stop the burn before the first cell changes.
         w.place(3, 1, 5, 32);
         return w.place(1, 1, object, CRATER_KIND);
       },
       "crater terrain/static program"},
      {"crater under an actor it cannot re-seat",
       [](BurnWorld& w) {
         entity::Entity actor;
         actor.position = {1.5f, 0.5f, 1.5f};
         actor.state_flags = {0x8008000, 0x8009000};
         actor.motion_flag_byte = 1;
         w.entities.push_back(actor);
         return w.place(1, 1, object, CRATER_KIND);
       },
       "crater grounded actor refresh"},
      {"radar station beyond the records",
       [](BurnWorld& w) {
         w.objects().resize(5);
         w.cell(1, 1)[1] = 7;
         return cell_key(1, 1);
       },
       "radar listener static descriptor"},
  };
  for (const Case& c : cases) {
    BurnWorld w;
    const std::uint16_t key = c.setup(w);
    // Taken after the setup, whose own changes must not count as changes made by the burn.
    const Snapshot before(w);
    const BurnResult result = w.burn(key);
    ASSERT_FALSE(result) << c.what;
    // The leading 0 and the empty outcome mark a failure before the first change; the next test
    // expects 1 and proceeded.
    EXPECT_EQ(result.error(), (StaticTerrainBurnFailure{0, c.text, {}})) << c.what;
    EXPECT_EQ(Snapshot(w), before) << c.what;
  }
}

// Without a radar the burn is not refused up front: the pit is dug and the burned bit set before
// the refresh fails. A caller cannot take this error to mean an untouched world, and no burst is
// sent.
TEST(StaticTerrainBurn, ACraterFoundWithoutRadarFailsAfterDigging) {
  BurnWorld w;
  w.cache.terrain_radar.reset();
  const std::uint16_t key = w.place(50, 60, 9, CRATER_KIND);
  const BurnResult result = w.burn(key);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), (StaticTerrainBurnFailure{1, "crater radar refresh", {.proceeded = true}}));
  EXPECT_EQ(w.cell(50, 60)[0], static_cast<std::uint8_t>(-15));
  EXPECT_EQ(w.cell(50, 60)[2] & 0x08, 0x08);
  EXPECT_TRUE(w.scatters().empty());
}

TEST(StaticTerrainBurn, ImmediateBurns) {
  BurnWorld w;
  const std::uint16_t crater = w.place(50, 60, 9, CRATER_KIND);
  const Snapshot before(w);
  // This form takes neither entities nor scheduler, which digging a crater needs, so the crater
  // kind is refused while the cell is still untouched.
  const BurnResult refused = apply_immediate_static_burn(crater, w.cache, w.fx);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (StaticTerrainBurnFailure{0, "immediate burn cannot own a crater", {}}));
  EXPECT_EQ(Snapshot(w), before);  // still unburned

  // No radar update: a station burned at once keeps its coverage.
  const std::uint16_t station = w.place(20, 20, 8, STATION_KIND);
  EXPECT_EQ(apply_immediate_static_burn(station, w.cache, w.fx), BURNED);
  EXPECT_EQ(w.cache.terrain_radar->coverage, before.radar->coverage);
  const std::uint16_t bursting = w.place(7, 3, 4, BURST_KIND);
  EXPECT_EQ(apply_immediate_static_burn(bursting, w.cache, w.fx), BURNED_WITH_BURST);
  EXPECT_EQ(w.scatters().size(), 1u);
  EXPECT_EQ(apply_immediate_static_burn(bursting, w.cache, w.fx), BurnResult{BurnOutcome{}});
}

TEST(StaticTerrainBurn, NetworkBurnsAndUnburns) {
  BurnWorld w;
  const std::uint16_t key = w.place(7, 3, 4, BURST_KIND, 0x02);
  const auto network = [&](bool burned, bool quiet) {
    return apply_network_terrain_burn(key, burned, quiet, w.cache, w.entities, w.fx, w.scheduler);
  };
  const Snapshot before(w);
  EXPECT_EQ(network(false, false), BurnResult{BurnOutcome{}});  // not burned: nothing to undo
  EXPECT_EQ(Snapshot(w), before);

  EXPECT_EQ(network(true, true), BURNED);  // quiet: no burst
  EXPECT_TRUE(w.scatters().empty());

  // Cleared so that the next checks see the unburn alone and not the burn above.
  w.cache.set_network_cell_journal(std::vector<NetworkCellChange>{});
  w.cache.terrain_changed = false;
  EXPECT_EQ(network(false, false), BURNED);
  EXPECT_EQ(w.cell(7, 3)[2], 0x02);
  EXPECT_TRUE(w.cache.terrain_changed);
  EXPECT_EQ(*w.cache.network_cell_journal, (std::vector<NetworkCellChange>{{1, {7, 3}, 0, 0x02, 4}}));

  // The unburn cleared the bit, so the cell can burn again. The quiet burn sent nothing, which
  // makes this the first scatter.
  EXPECT_EQ(network(true, false), BURNED_WITH_BURST);
  EXPECT_EQ(w.scatters().size(), 1u);
}

TEST(StaticTerrainBurn, RadarStationCoverage) {
  BurnWorld w;  // radius 3, strength 4, every level 9
  const std::uint16_t key = w.place(1, 100, 8, STATION_KIND);
  const auto level = [&](int x, int z) {
    return w.cache.terrain_radar->coverage_at(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(z));
  };
  ASSERT_TRUE(w.burn(key));
  // The cone the station stamped, taken off: 4 at the station, 4 - 4 x distance / 3 around it, 0 at 3.
  struct Case {
    int x, z, level;
  };
  // The expected values fit a distance cut to a whole number and integer division. Cell (2, 101)
  // lies about 1.41 away, which counts as 1, so it loses 4 - 4 / 3 = 3 and drops from 9 to 6; (3,
  // 102) counts as 2 and loses 4 - 8 / 3 = 2.
  const Case lowered[] = {{1, 100, 5}, {0, 100, 6}, {2, 100, 6},  {1, 101, 6}, {3, 100, 7}, {2, 101, 6},
                          {4, 100, 9}, {1, 97, 9},  {-2, 100, 9}, {3, 102, 7}, {4, 103, 9}, {5, 100, 9}};
  for (auto [x, z, l] : lowered) EXPECT_EQ(level(x, z), l) << x << "," << z;
  EXPECT_EQ(w.cache.terrain_radar->generation, 1u);
  // Redrawn over the cone: the burned station shades as ground, column 0 is a grid line.
  EXPECT_EQ(w.cache.terrain_radar->shade_at(1, 100), 19);
  EXPECT_EQ(w.cache.terrain_radar->shade_at(0, 100), 33);
  EXPECT_EQ(w.cache.terrain_radar->shade_at(10, 100), 0);  // outside the cone: untouched

  // A peer's unburn gives the coverage back.
  ASSERT_TRUE(apply_network_terrain_burn(key, false, false, w.cache, w.entities, w.fx, w.scheduler));
  // Two 4-bit levels share a byte, so 256 x 256 cells take half as many bytes, and 0x99 is level 9
  // in both halves.
  EXPECT_EQ(w.cache.terrain_radar->coverage, std::vector<std::uint8_t>(256 * 256 / 2, 0x99));
  EXPECT_EQ(w.cache.terrain_radar->shade_at(1, 100), 24);  // a radar station again
  EXPECT_EQ(w.cache.terrain_radar->generation, 2u);
}

TEST(StaticTerrainBurn, RadarCoverageStaysInItsNibble) {
  BurnWorld w;
  w.install_radar(4, 4, 2);  // takes 4 - distance
  const std::uint16_t key = w.place(1, 100, 8, STATION_KIND);
  const auto level = [&](int x) { return w.cache.terrain_radar->coverage_at(static_cast<std::uint8_t>(x), 100); };
  // x = 0 and 1 share a byte; neither borrows from the other.
  ASSERT_TRUE(w.burn(key));
  // From level 2, x = 1 would lose 4 and x = 0 would lose 3, so both stop at 0; x = 4 is 3 away
  // and loses 1, and x = 5 at distance 4 loses nothing.
  EXPECT_EQ((std::array{level(0), level(1), level(4), level(5), level(6)}),
            (std::array<std::uint8_t, 5>{0, 0, 1, 2, 2}));
  // What the clamp swallowed is not remembered: the full cone is added back, so x = 1 and x = 0
  // end at 4 and 3 instead of their starting 2, while x = 4 returns to 2 exactly.
  ASSERT_TRUE(apply_network_terrain_burn(key, false, false, w.cache, w.entities, w.fx, w.scheduler));
  EXPECT_EQ((std::array{level(0), level(1), level(4), level(5), level(6)}),
            (std::array<std::uint8_t, 5>{3, 4, 2, 2, 2}));

  w.install_radar(3, 15, 14);
  ASSERT_TRUE(w.burn(key));
  EXPECT_EQ(level(1), 0);
  ASSERT_TRUE(apply_network_terrain_burn(key, false, false, w.cache, w.entities, w.fx, w.scheduler));
  EXPECT_EQ(level(1), 15);  // 14 - 15 + 15, clamped both ways
}

TEST(StaticTerrainBurn, RadarListener) {
  BurnWorld w;
  const std::uint16_t plain = w.place(20, 20, 4, PLAIN_KIND);
  EXPECT_TRUE(radar_cell_listener(plain, w.cache, w.fx));
  EXPECT_EQ(w.cache.terrain_radar->generation, 0u);

  const std::uint16_t station = w.place(30, 30, 8, STATION_KIND);
  w.cache.terrain_radar.reset();
  EXPECT_TRUE(radar_cell_listener(station, w.cache, w.fx));  // no radar: nothing to do

  w.install_radar(3, 4);
  // Cells lie in runs of 256 per x, so (0, 30) is index 30 and survives the cut to 100, while a
  // cone of radius 3 around it also reaches x = 1, which starts at index 256.
  w.terrain().cells.resize(100);
  w.cell(0, 30)[1] = 0;
  const auto incomplete = radar_cell_listener(cell_key(0, 30), w.cache, w.fx);
  EXPECT_TRUE(incomplete);  // no object there
  // Object 8 got the station kind from the placement at (30, 30), so now coverage has to change
  // and the short grid becomes an error.
  w.cell(0, 30)[1] = 8;
  EXPECT_EQ(radar_cell_listener(cell_key(0, 30), w.cache, w.fx),
            (std::expected<void, std::string>{std::unexpect, "radar listener coverage"}));
  EXPECT_TRUE(w.cache.terrain_radar);  // put back

  w.cache.unload_level();
  EXPECT_EQ(radar_cell_listener(station, w.cache, w.fx),
            (std::expected<void, std::string>{std::unexpect, "radar listener terrain"}));
}

}  // namespace
}  // namespace qel_game::static_terrain_burn::static_terrain_burn_test
