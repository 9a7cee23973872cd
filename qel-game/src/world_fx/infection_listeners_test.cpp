/*
 * Tests infection writes from the single cell up to a frame's batch of particle writes. Each case
 * builds a small world with flat ground, puts an object of a chosen kind on a cell, writes to it
 * and looks at the flags, journal, radar, particles and random state. Bursts are compared with the
 * same emission made directly in a second world, so the tests fix which burst is asked for and
 * where, not how its particles are spread. The failure cases also check how much of a change
 * stands after the step that stopped it.
 */
#include "qel_game/world_fx/infection_listeners.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <tuple>

#include "qel_core/verbose.hpp"
#include "qel_game/world_fx/static_tile_hit.hpp"
#include "testkit/cache_models.hpp"
#include "testkit/terrain_effects_world.hpp"

namespace qel_game::infection_listeners::infection_listeners_test {
namespace {

using resource_cache::NetworkCellChange;
using testkit::TerrainEffectsWorld;
using world_fx::PendingCellChange;

constexpr std::int8_t GROUND = 10;  // raw height 320
// The first two names give the burst amount of their kind; kind 2 has no row in the table and
// falls to the empty default.
constexpr std::uint32_t KIND_5000 = 0;
constexpr std::uint32_t KIND_9000 = 29;
constexpr std::uint32_t KIND_NO_BURST = 2;

// The raw point is the cell's low corner, so the cell and its nearest cell are the same.
InfectionCellWrite at(std::uint8_t x, std::uint8_t z, bool infect) {
  return {.cell = cell_key(x, z),
          .infected = static_cast<std::uint8_t>(infect ? 1 : 0),
          .x_raw = static_cast<std::uint16_t>(x << 8),
          .z_raw = static_cast<std::uint16_t>(z << 8)};
}

// The world's live particles as (class, position), in slot order.
std::vector<std::tuple<std::uint8_t, std::array<float, 3>>> particles(const world_fx::WorldFx& fx) {
  std::vector<std::tuple<std::uint8_t, std::array<float, 3>>> out;
  for (const auto& p : fx.pool.particles) {
    if (p) out.emplace_back(p->particle_class, p->position);
  }
  return out;
}

// The burst a write should set off, emitted into a world of its own.
std::vector<std::tuple<std::uint8_t, std::array<float, 3>>> expected_burst(std::uint16_t x, std::int16_t y,
                                                                           std::uint16_t z, std::uint8_t descriptor,
                                                                           std::uint32_t amount) {
  // The ground must match the tested world's, and the last argument is 0 as for a world that is
  // not a network client.
  TerrainEffectsWorld twin(GROUND);
  twin.fx.emit_fun_00440dc0_raw(entity::RawPosition{x, y, z}.packed(), descriptor, amount, 0, 0);
  return particles(twin.fx);
}

struct InfectionWorld : TerrainEffectsWorld {
  // An empty journal switches recording on; no journal at all would leave nothing to compare.
  InfectionWorld() : TerrainEffectsWorld(GROUND) { cache.set_network_cell_journal(std::vector<NetworkCellChange>{}); }
  std::expected<bool, InfectionWriteError> write(const InfectionCellWrite& w) { return write_infection(cache, fx, w); }
};

TEST(WriteInfection, InfectAndCureBurstsByTheObjectsKind) {
  struct Case {
    const char* name;
    std::uint32_t kind;
    bool infect;
    std::uint8_t descriptor;
    std::uint32_t amount;
  };
  const Case cases[] = {
      // Object 20 shows model 82 (extent 82) once infected: the burst rises 41 above the ground.
      {"kind 0 infect", KIND_5000, true, 5, 5000},
      {"kind 0 cure", KIND_5000, false, 6, 5000},
      {"kind 29 infect", KIND_9000, true, 5, 9000},
  };
  for (const Case& c : cases) {
    InfectionWorld w;
    // The cell starts in the opposite state, since a write that changes nothing would return
    // before the burst. No radar is installed, because its redraw would take a random draw that
    // the comparison world does not make.
    w.place(40, 50, 20, c.kind, c.infect ? 0 : INFECTED_FLAG);
    const auto written = w.write(at(40, 50, c.infect));
    ASSERT_TRUE(written) << c.name;
    EXPECT_TRUE(*written) << c.name;
    EXPECT_EQ(w.cell(40, 50)[2], c.infect ? INFECTED_FLAG : 0) << c.name;
    // Infecting puts the burst at (10368, 361, 12672), half a cell before the cell in z; curing
    // puts it at (10368, 320, 12928), the middle of the cell on the ground.
    const auto burst = c.infect ? expected_burst(40 * 256 + 128, 320 + 41, 50 * 256 - 128, c.descriptor, c.amount)
                                : expected_burst(40 * 256 + 128, 320, 50 * 256 + 128, c.descriptor, c.amount);
    EXPECT_EQ(particles(w.fx), burst) << c.name;
    // Two empty lists would also compare equal, so the burst must be shown to hold particles.
    EXPECT_FALSE(burst.empty()) << c.name;
    // One journal record, the cell's flags after the change.
    EXPECT_EQ(*w.cache.network_cell_journal,
              (std::vector<NetworkCellChange>{{0,
                                               {40, 50},
                                               static_cast<std::uint8_t>(c.infect ? 1 : 0),
                                               static_cast<std::uint8_t>(c.infect ? INFECTED_FLAG : 0),
                                               20}}))
        << c.name;
    EXPECT_FALSE(w.cache.terrain_changed) << c.name;  // the callers set it
  }
}

TEST(WriteInfection, ARepeatedWriteChangesNothingAndDrawsNothing) {
  InfectionWorld w;
  w.install_radar(3, 4);
  // The cell is already infected and its object has a burst, so anything that ran past the early
  // return would show in the checks below.
  w.place(7, 8, 20, KIND_5000, INFECTED_FLAG);
  // Taken as copies before the write, because the radar and the generator are changed in place.
  const auto raster = w.cache.terrain_radar->raster;
  const std::uint32_t state = w.fx.random.state;
  const auto written = w.write(at(7, 8, true));
  ASSERT_TRUE(written);
  EXPECT_FALSE(*written);
  EXPECT_TRUE(w.cache.network_cell_journal->empty());
  EXPECT_EQ(w.cache.terrain_radar->raster, raster);
  EXPECT_EQ(w.cache.terrain_radar->generation, 0u);
  EXPECT_EQ(w.fx.random.state, state);
  EXPECT_EQ(w.fx.pool.live_count, 0u);

  // Only bit 0 of the byte says infect: 2 cures.
  const auto cured = w.write({.cell = cell_key(7, 8), .infected = 2, .x_raw = 7 << 8, .z_raw = 8 << 8});
  ASSERT_TRUE(cured);
  EXPECT_TRUE(*cured);
  EXPECT_EQ(w.cell(7, 8)[2], 0);
}

TEST(WriteInfection, ACellWithoutAnObjectChangesAndRedrawsButBurstsNothing) {
  InfectionWorld w;
  // With a radar but no object on the cell, the redraw is the only step that can touch the random
  // state.
  w.install_radar(3, 4);
  const std::uint32_t state = w.fx.random.state;
  const auto written = w.write(at(9, 9, true));
  ASSERT_TRUE(written);
  EXPECT_TRUE(*written);
  EXPECT_EQ(w.cache.terrain_radar->generation, 1u);
  EXPECT_NE(w.fx.random.state, state);  // the shade's one draw
  EXPECT_EQ(w.fx.pool.live_count, 0u);

  // A kind with no burst descriptors changes the cell and bursts nothing either.
  InfectionWorld plain;
  // Here the object is found and its kind is valid; the zero descriptor is what ends the burst.
  plain.place(9, 9, 3, KIND_NO_BURST);
  ASSERT_TRUE(plain.write(at(9, 9, true)).value());
  EXPECT_EQ(plain.fx.pool.live_count, 0u);

  // Without the journal nothing is journaled; a key outside the terrain is no error.
  InfectionWorld quiet;
  quiet.cache.set_network_cell_journal(std::nullopt);
  ASSERT_TRUE(quiet.write(at(1, 2, true)).value());
  EXPECT_FALSE(quiet.cache.network_cell_journal);
}

TEST(WriteInfection, RadarShades) {
  struct Case {
    const char* name;
    std::uint8_t x;
    std::uint8_t z;
    std::uint8_t base;
    std::uint8_t shade;
  };
  // Coverage 9 everywhere, gain 0 (multiplier 1), an infected cell without light bits:
  // shade = base − 1 + 5, or 33 on a grid line.
  const Case cases[] = {
      {"x = 0 is a grid line", 0, 70, 20, 33},
      {"z = 32 is a grid line", 5, 32, 20, 33},
      {"z = 0 is not", 5, 0, 20, 24},
      {"base 0 leaves the infected mark", 5, 70, 0, 5},
      {"base 20", 5, 70, 20, 24},
  };
  for (const Case& c : cases) {
    InfectionWorld w;
    // The base has to be set before the write, as the shade is worked out during it.
    w.install_radar(3, 4).shade_base = c.base;
    ASSERT_TRUE(w.write(at(c.x, c.z, true)).value()) << c.name;
    EXPECT_EQ(w.cache.terrain_radar->shade_at(c.x, c.z), c.shade) << c.name;
    EXPECT_EQ(w.cache.terrain_radar->generation, 1u) << c.name;
  }
}

TEST(WriteInfection, EachStepThatCannotBeCarriedOutNamesItself) {
  struct Case {
    const char* name;
    // A std::function is used because one of the setups captures a helper and so cannot be a plain
    // function pointer.
    std::function<void(InfectionWorld&)> setup;
    std::string_view text;
    bool cell_changed;
  };
  // Takes away the object table but leaves the terrain loaded, so the write gets past its first
  // check.
  const auto without_objects = [](InfectionWorld& w) {
    testkit::change_cache_level(w.cache, [](level::LevelState& l) { l.anim_frames.reset(); });
  };
  // The cases follow the order of the steps. Only the first stops before the cell is edited, and
  // so it alone expects false for the changed cell.
  const Case cases[] = {
      {"no level", [](InfectionWorld& w) { w.cache.unload_level(); }, "infection terrain", false},
      {"radar without an object table",
       [&](InfectionWorld& w) {
         // The radar is what makes this fail: without one, a missing object table only means that
         // there is no burst.
         w.install_radar(3, 4);
         without_objects(w);
       },
       "infection radar redraw", true},
      {"object beyond the table",
       [](InfectionWorld& w) {
         // Object 200 lies outside a table cut to 100 entries.
         w.cell(40, 50)[1] = 200;
         w.objects().resize(100);
       },
       "infection effect static descriptor", true},
      {"static kind above 31", [](InfectionWorld& w) { w.place(40, 50, 20, 32); }, "infection effect static kind",
       true},
      {"infected model missing",
       [](InfectionWorld& w) {
         w.place(40, 50, 20, KIND_5000);
         // Frame 2 is the one read for an infected cell without the object bit, since 0x10 >> 3 is
         // 2.
         w.objects()[20].frames[2] = 5000;
       },
       "infection effect model", true},
  };
  for (const Case& c : cases) {
    InfectionWorld w;
    c.setup(w);
    const auto written = w.write(at(40, 50, true));
    ASSERT_FALSE(written) << c.name;
    EXPECT_EQ(written.error(), (InfectionWriteError{c.text, c.cell_changed})) << c.name;
    if (c.cell_changed) {
      // The change stands, with its journal record.
      EXPECT_EQ(w.cell(40, 50)[2], INFECTED_FLAG) << c.name;
      // The record is made before the steps that fail in these cases.
      EXPECT_EQ(w.cache.network_cell_journal->size(), 1u) << c.name;
    }
    if (c.text == "infection radar redraw") {
      EXPECT_EQ(w.cache.terrain_radar->generation, 0u);  // put back unchanged
    }
  }
}

// The level's writer tells its user of every changed cell, also of one whose
// write then failed a later step.
TEST(LevelInfectionWriter, AChangedCellCountsEvenWhenALaterStepFails) {
  InfectionWorld w;
  // Kind 32 is one past the valid range, so the write fails only after the cell has changed.
  w.place(40, 50, 20, 32);
  LevelInfectionWriter writer(w.cache, w.fx);
  // Curing a cell that is not infected succeeds without a change, which must leave the flag down.
  EXPECT_EQ(writer.write_infection(at(40, 51, false)), (std::expected<bool, std::string_view>(false)));
  EXPECT_FALSE(writer.terrain_changed());
  EXPECT_EQ(writer.write_infection(at(40, 50, true)),
            (std::expected<bool, std::string_view>(std::unexpected("infection effect static kind"))));
  EXPECT_TRUE(writer.terrain_changed());
}

TEST(PublishParticleTerrainWrites, AppliesEveryWriteInOrder) {
  InfectionWorld w;
  // A kind without a burst keeps particles out of this test.
  w.place(3, 4, 20, KIND_NO_BURST);
  const std::vector<PendingCellChange> writes = {
      // Infect cell (3, 4) from a point inside it, then set the object bit of cell (5, 6).
      PendingCellChange::model_switch(cell_key(3, 4), true, 3 * 256 + 127, 4 * 256 + 127),
      PendingCellChange::burn(cell_key(5, 6)),
      PendingCellChange::burn(cell_key(5, 6)),  // already set: no second record
  };
  // Three writes give two journal records: the infection in list 0 with object 20 as its
  // attribute, and the first burn in list 1 with attribute 0, as its cell holds no object.
  EXPECT_TRUE(publish_particle_terrain_writes(w.cache, w.fx, writes));
  EXPECT_EQ(w.cell(3, 4)[2], INFECTED_FLAG);
  EXPECT_EQ(w.cell(5, 6)[2], 0x08);
  EXPECT_TRUE(w.cache.terrain_changed);
  EXPECT_EQ(*w.cache.network_cell_journal,
            (std::vector<NetworkCellChange>{{0, {3, 4}, 1, INFECTED_FLAG, 20}, {1, {5, 6}, 1, 0x08, 0}}));

  // Without a level terrain nothing is applied, and the traversal keeps the writes.
  InfectionWorld none;
  none.cache.unload_level();
  EXPECT_FALSE(publish_particle_terrain_writes(none.cache, none.fx, writes));
}

TEST(PublishParticleTerrainWrites, AFailedWritePrintsOneLineAndTheNextOnesGoOn) {
  InfectionWorld w;
  w.place(3, 4, 20, 32);  // its burst cannot be looked up
  const std::vector<PendingCellChange> writes = {
      PendingCellChange::model_switch(cell_key(3, 4), true, 3 * 256, 4 * 256),
      PendingCellChange::model_switch(cell_key(8, 9), true, 8 * 256, 9 * 256),
  };
  // Without verbose mode a cause is printed once per run, so the line could be missing if an
  // earlier test had already reported it. The setting is global and must be put back for the tests
  // that follow.
  qel_core::VERBOSE = true;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(publish_particle_terrain_writes(w.cache, w.fx, writes));
  const std::string printed = testing::internal::GetCapturedStderr();
  qel_core::VERBOSE = false;
  EXPECT_EQ(printed, "Particle infection write blocked: infection effect static kind\n");
  EXPECT_EQ(w.cell(8, 9)[2], INFECTED_FLAG);
  // The failed write had changed its cell: the terrain is drawn anew for it.
  EXPECT_EQ(w.cell(3, 4)[2], INFECTED_FLAG);

  // A second world gets the failing write alone. In the first, the good write raises the
  // terrain-changed flag by itself and would hide a failed write that did not.
  InfectionWorld failed_only;
  failed_only.place(3, 4, 20, 32);
  testing::internal::CaptureStderr();
  qel_core::VERBOSE = true;
  EXPECT_TRUE(publish_particle_terrain_writes(failed_only.cache, failed_only.fx, std::span(writes).first(1)));
  qel_core::VERBOSE = false;
  // Ends the capture, so that later output reaches the console again; the text was checked above.
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(failed_only.cache.terrain_changed);
}

}  // namespace
}  // namespace qel_game::infection_listeners::infection_listeners_test
