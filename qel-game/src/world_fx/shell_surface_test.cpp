/*
 * Puts particles over one fixed spot of a test world and checks how they meet its water and its
 * ground. The ground there lies below the sea, so a particle's height, with its present and
 * previous water state, leads to one response or the other. The dispatchers get a copy of the
 * particle, except the shells', which works on the slot; the tests then look at the return value,
 * the velocity, and the births, sounds or queued writes left behind. The primary shots' callback
 * is called directly, with no world.
 */
#include "qel_game/world_fx/shell_surface.hpp"

#include <gtest/gtest.h>

#include "qel_core/fatal.hpp"
#include "qel_game/world_fx/static_terrain_burn.hpp"
#include "testkit/surface_world.hpp"

namespace qel_game::world_fx::shell_surface_test {
namespace {

using testkit::SurfaceWorld;
using namespace water_state;

// Over cell (50, 60): the ground at -320 raw (-1.25), the sea at 0.
constexpr float X = testkit::SPOT_X;
constexpr float Z = testkit::SPOT_Z;
constexpr std::uint16_t X_RAW = testkit::SPOT_X_RAW;
constexpr std::uint16_t Z_RAW = testkit::SPOT_Z_RAW;
// The numbers from here to SPLASH are particle classes, handed to `SurfaceWorld::add`.
constexpr std::uint8_t BALLISTIC = 93;
constexpr std::uint8_t SHELL = 4;
constexpr std::uint8_t INFECTING = 5;
constexpr std::uint8_t CLEANSING = 6;
constexpr std::uint8_t PROBE = 19;
constexpr std::uint8_t SPLASH = 7;

// The expected height comes from the same wave function over ground at -320 raw, so the tests
// don't fix a number for the wave.
std::int16_t sea_surface() { return qel_formats::terrain::wave_surface_raw(X_RAW, Z_RAW, 0, 0, -320); }

// Entry needs two things at once: in the air the step before, and under or crossing now. A
// particle that was already crossing has had its entry and must not report a second one.
TEST(SurfaceResponses, WaterEntry) {
  struct Case {
    const char* what;
    std::uint8_t previous, now;
    bool dry, no_sea;
    bool entered;
  };
  const Case cases[] = {
      {"went under", AIR, UNDER, false, false, true},
      {"crossing the surface", AIR, CROSSING, false, false, true},
      {"already under the step before", UNDER, UNDER, false, false, false},
      {"crossing the step before", CROSSING, UNDER, false, false, false},
      {"still in the air", AIR, AIR, false, false, false},
      {"over dry land", AIR, UNDER, true, false, false},
      {"a level without a sea", AIR, UNDER, false, true, false},
  };
  for (const Case& c : cases) {
    SurfaceWorld w;
    // The shift binds before the or, so cell (50, 60) is index 50 * 256 + 60 = 12860.
    if (c.dry) w.grid.cells[50 << 8 | 60][0] = 1;
    if (c.no_sea) {
      testkit::TerrainSpec no_sea = testkit::flat_terrain(-10, 0);
      w.grid.header = testkit::without_sea(no_sea).header;
    }
    // The present water state goes before the previous one here, the reverse of their order in
    // `Case`. A height of -0.5 is -128 raw, below the sea at 0 but still above the ground at -320.
    const SlotIndex slot = w.add(BALLISTIC, {X, -0.5f, Z}, {}, c.now, c.previous);
    const auto contact = water_entry_contact(w.particle(slot), w.terrain, 0);
    const std::optional<SurfaceContact> expected =
        c.entered ? std::optional<SurfaceContact>(SurfaceContact{6, sea_surface()}) : std::nullopt;
    EXPECT_EQ(contact, expected) << c.what;
  }
}

TEST(SurfaceResponses, BallisticSprayCountFollowsTheDensity) {
  struct Case {
    std::uint32_t density;
    std::uint32_t sprays;
  };
  for (const Case c : {Case{0x4000, 2}, Case{0x1000, 0}}) {
    SurfaceWorld w;
    w.fx.density_factor = c.density;
    // The odd speeds tell division toward zero from a shift: -401 / 2 gives -200 where a shift
    // would give -201, and -7 / 4 gives -1 rather than -2.
    const SlotIndex slot = w.add(BALLISTIC, {X, -0.5f, Z}, {400, -401, -7}, UNDER, AIR);
    // Taken after the particle is added, so the comparison below covers the dispatch alone.
    const auto random = w.fx.random;
    WorldParticle copy = w.particle(slot);
    dispatch_ballistic_surface_collision(w.fx, slot, copy, w.terrain, w.context());
    EXPECT_EQ(w.fx.splash_counters[splash_counter::SPRAY], c.sprays) << c.density;
    EXPECT_EQ(w.born_classes(slot), std::vector<std::uint8_t>(c.sprays, 14)) << c.density;
    if (c.sprays == 0) {
      EXPECT_EQ(w.fx.random, random);  // no spray, no draw
    }
    // Slowed in the water: x and z to a quarter, y to a half, toward zero; stored.
    EXPECT_EQ(SurfaceWorld::velocity_raw(copy), (std::array<std::int32_t, 3>{100, -200, -1}));
    // The dispatcher changes the copy it was given; equality with the slot shows that it also
    // stored the result.
    EXPECT_EQ(w.particle(slot), copy);
  }
}

TEST(SurfaceResponses, BallisticGroundBouncesAndThrowsUpDust) {
  SurfaceWorld w;
  w.grid.cells[50 << 8 | 60][2] = 2;  // terrain type 2: ground selector 2, dust of class 9
  // -1.2 is about -307 raw, a little above the ground's -320, and still counts as a touch because
  // the test uses the particle's lowest point. The bounce then sets it on -320 / 256 = -1.25 and
  // turns -400 into 200.
  const SlotIndex slot = w.add(BALLISTIC, {X, -1.2f, Z}, {0, -400, 0});
  // Dust takes over the remote mark of the particle that threw it up, which the loop over the
  // births checks.
  w.particle(slot).remote = 1;
  WorldParticle copy = w.particle(slot);
  dispatch_ballistic_surface_collision(w.fx, slot, copy, w.terrain, w.context());
  EXPECT_EQ(copy.position[1], -1.25f);
  EXPECT_EQ(SurfaceWorld::velocity_raw(copy)[1], 200);
  EXPECT_EQ(w.particle(slot), copy);
  EXPECT_EQ(w.born_classes(slot), std::vector<std::uint8_t>(4, 9));  // a quarter of full density each
  for (const WorldParticle* dust : w.born(slot)) EXPECT_EQ(dust->remote, 1);

  // The cell keeps terrain type 2, but that type now leads to selector 13, for which the ballistic
  // response stops the program.
  w.terrain.parameters[2] = 13;
  // The slot holds the bounced particle, so its height is set back to that of the first contact.
  WorldParticle again = w.particle(slot);
  again.position[1] = -1.2f;
  EXPECT_THROW(dispatch_ballistic_surface_collision(w.fx, slot, again, w.terrain, w.context()), qel_core::FatalStop);
}

// The limit is 1200 raw on x and on z, inclusive and regardless of sign: (-1200, 1200) rests,
// while one axis at 1201 is enough to keep the shell bouncing. The vertical speed is the same in
// each case.
TEST(SurfaceResponses, AShellRestsOnlyWhenSlowOnBothAxes) {
  struct Case {
    std::int32_t vx, vz;
    bool rests;
  };
  for (const Case c : {Case{1200, 1201, false}, Case{-1200, 1200, true}, Case{1201, 0, false}}) {
    SurfaceWorld w;
    const SlotIndex slot = w.add(SHELL, {X, -1.25f, Z}, {c.vx, -400, c.vz});
    EXPECT_EQ(dispatch_shell_surface(w.fx, slot, w.terrain, w.context()), c.rests) << c.vx << "," << c.vz;
    // Every landing explodes: nine particles of selector 0's class 7, and sound 90.
    EXPECT_EQ(w.born_classes(slot), std::vector<std::uint8_t>(9, 7));
    ASSERT_EQ(w.fx.emitted_sounds.size(), 1u);
    EXPECT_EQ(w.fx.emitted_sounds[0].sound_id, 90u);
    // Only a shell that goes on is checked for the bounce, -400 becoming 200.
    if (!c.rests) {
      EXPECT_EQ(w.particle(slot).position[1], -1.25f);
      EXPECT_EQ(SurfaceWorld::velocity_raw(w.particle(slot))[1], 200);
    }
  }
  SurfaceWorld w;
  EXPECT_FALSE(dispatch_shell_surface(w.fx, 10, w.terrain, w.context()));  // an empty slot
}

// A landing queues a write only when it would change the cell, the particle is not a peer's copy,
// and the same write is not already waiting. The particle is done in each case, whether it wrote
// or not.
TEST(SurfaceResponses, InfectionWrites) {
  const std::uint16_t key = static_terrain_burn::cell_key(50, 60);
  const PendingCellChange infect = PendingCellChange::model_switch(key, true, X_RAW, Z_RAW);
  const PendingCellChange cleanse = PendingCellChange::model_switch(key, false, X_RAW, Z_RAW);
  struct Case {
    const char* what;
    std::uint8_t particle_class, kind, attribute, remote;
    int landings;
    std::vector<PendingCellChange> writes;
  };
  const Case cases[] = {
      {"infecting a clean cell twice", INFECTING, 5, 0x00, 0, 2, {infect}},
      {"infecting an infected cell", INFECTING, 5, 0x10, 0, 1, {}},
      {"cleansing a clean cell", CLEANSING, 6, 0x00, 0, 1, {}},
      {"cleansing an infected cell", CLEANSING, 6, 0x10, 0, 2, {cleanse}},
      {"a peer's copy", INFECTING, 5, 0x00, 1, 1, {}},
  };
  for (const Case& c : cases) {
    SurfaceWorld w;
    // Bit 0x10 of this byte marks the cell as infected.
    w.grid.cells[50 << 8 | 60][2] = c.attribute;
    std::vector<PendingCellChange> writes;
    // The landings share one `writes` list, and nothing applies it in between. The cell therefore
    // still reads as it did at first, and the second landing has to find the waiting write to
    // avoid a duplicate.
    for (int i = 0; i < c.landings; ++i) {
      const SlotIndex slot = w.add(c.particle_class, {X, -1.2f, Z});
      w.particle(slot).remote = c.remote;
      WorldParticle copy = w.particle(slot);
      EXPECT_FALSE(dispatch_terrain_contact_surface_collision(w.fx, slot, copy, w.terrain, w.context(), c.kind, writes))
          << c.what;
    }
    EXPECT_EQ(writes, c.writes) << c.what;
  }
  // In the water it only slows down, and goes on.
  SurfaceWorld w;
  std::vector<PendingCellChange> writes;
  const SlotIndex slot = w.add(INFECTING, {X, -0.5f, Z}, {40, 40, 40}, UNDER, AIR);
  WorldParticle copy = w.particle(slot);
  EXPECT_TRUE(dispatch_terrain_contact_surface_collision(w.fx, slot, copy, w.terrain, w.context(), 5, writes));
  EXPECT_EQ(SurfaceWorld::velocity_raw(copy), (std::array<std::int32_t, 3>{10, 20, 10}));
  EXPECT_TRUE(writes.empty());
}

TEST(SurfaceResponses, ProbeDebrisFollowsTheDensity) {
  // The counts fit density * 8 / 65536 rounded down: 8191 gives 65528 and so none, 8192 gives
  // exactly 65536 and so one, 16384 gives two.
  for (auto [density, count] : {std::pair{8191u, 0u}, std::pair{8192u, 1u}, std::pair{16384u, 2u}}) {
    SurfaceWorld w;
    w.fx.density_factor = density;
    const SlotIndex slot = w.add(PROBE, {X, -1.2f, Z});
    WorldParticle copy = w.particle(slot);
    // The probe is finished by the contact itself, even at the density that yields no debris.
    EXPECT_FALSE(dispatch_player_surface_probe_collision(w.fx, slot, copy, w.terrain, w.context()));
    EXPECT_EQ(w.born_classes(slot), std::vector<std::uint8_t>(count, 60)) << density;
    for (const WorldParticle* debris : w.born(slot)) {
      // Out from the probe by a draw's angle, at the ground there; on flat ground it does not rise.
      EXPECT_EQ(debris->position[1], -1.25f);
      EXPECT_EQ(SurfaceWorld::velocity_raw(*debris)[1], 0);
    }
  }
  SurfaceWorld w;
  const SlotIndex slot = w.add(PROBE, {X, 2.0f, Z});  // well above the ground
  WorldParticle copy = w.particle(slot);
  EXPECT_TRUE(dispatch_player_surface_probe_collision(w.fx, slot, copy, w.terrain, w.context()));
}

TEST(SurfaceResponses, SplashParticles) {
  // On the ground a splash bounces and goes on.
  SurfaceWorld w;
  const SlotIndex slot = w.add(SPLASH, {X, -1.2f, Z}, {0, -100, 0});
  WorldParticle copy = w.particle(slot);
  EXPECT_TRUE(dispatch_mode_one_surface_collision(w.fx, slot, copy, w.terrain, w.context()));
  EXPECT_EQ(SurfaceWorld::velocity_raw(copy)[1], 50);
  EXPECT_TRUE(w.born(slot).empty());

  // In the water it leaves a class-13 splash on the surface, and a sound when
  // the first draw's bits 16 and 17 are clear.
  for (const std::uint32_t seed : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u}) {
    SurfaceWorld wet;
    wet.fx.random.state = seed;
    // A twin generator with the same seed foretells the response's first draw. This holds only
    // while nothing draws from the world's generator before it, so an extra draw ahead of the
    // sound choice would break the test.
    qel_formats::world_random::WorldRandom draw{seed};
    const bool sound = (draw.next() & 0x30000) == 0;
    const SlotIndex s = wet.add(SPLASH, {X, -0.5f, Z}, {}, UNDER, AIR);
    WorldParticle p = wet.particle(s);
    EXPECT_FALSE(dispatch_mode_one_surface_collision(wet.fx, s, p, wet.terrain, wet.context()));
    ASSERT_EQ(wet.born_classes(s), std::vector<std::uint8_t>{13});
    // Raw heights are 256 to the world unit.
    EXPECT_EQ(wet.born(s)[0]->position[1], sea_surface() / 256.0f);
    EXPECT_EQ(wet.fx.emitted_sounds.size(), sound ? 1u : 0u) << seed;
    EXPECT_EQ(wet.fx.splash_counters[splash_counter::SOUNDS], sound ? 1u : 0u) << seed;
  }
}

// Classes 1 and 2 leave a kind 1 record with both points, and differ in the result. Class 3 stops
// on selectors 6 and 7 with a kind 2 record, whose selector and surface point stay at their
// defaults; on selector 2 it goes on and leaves no record.
TEST(SurfaceResponses, PrimaryShotsOnASurface) {
  const WorldPoint at{10.0f, 1.0f, 20.0f};
  const WorldPoint surface{10.0f, 0.5f, 20.0f};
  struct Case {
    std::uint8_t particle_class, selector;
    bool result;
    std::vector<PrimarySurfaceRecord> records;
  };
  const Case cases[] = {
      {1, 2, false, {{1, 2, at, surface}}},
      {2, 6, true, {{1, 6, at, surface}}},
      {3, 6, false, {{2, 0, at, {}}}},
      {3, 7, false, {{2, 0, at, {}}}},
      {3, 2, true, {}},
  };
  for (const Case& c : cases) {
    WorldParticle p;
    p.particle_class = c.particle_class;
    // Chosen so that a quarter is not whole: 402 / 4 = 100.5 becomes 100, and -402 becomes -100.
    // The upward 300 must be gone after skimming.
    p.velocity = world_velocity({402, 300, -402});
    std::vector<PrimarySurfaceRecord> records;
    EXPECT_EQ(apply_primary_surface_callback(p, c.selector, 0.5f, at, surface, records), c.result);
    EXPECT_EQ(records, c.records);
    if (c.particle_class == 3 && c.result) {
      // Skims along the surface at a quarter of its speed.
      EXPECT_EQ(SurfaceWorld::velocity_raw(p), (std::array<std::int32_t, 3>{100, 0, -100}));
      EXPECT_EQ(p.position[1], 0.5f);
    }
  }
  WorldParticle bomb;
  bomb.particle_class = 4;
  std::vector<PrimarySurfaceRecord> records;
  EXPECT_THROW(apply_primary_surface_callback(bomb, 2, 0.5f, at, surface, records), qel_core::FatalStop);
}

}  // namespace
}  // namespace qel_game::world_fx::shell_surface_test
