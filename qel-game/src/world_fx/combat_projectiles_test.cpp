/*
 * Runs combat shots through their life on a small test world: launch above or under water, meeting
 * ground or water, being freed, and the damage and effects of a hit. A test places a shot or a
 * request in a SurfaceWorld, calls one projectile function, then reads back the particle pool, the
 * queued sounds, the direction cursor and the splash counters. Raw units are 1/256 of a world
 * unit, so many expected values are written as raw numbers over 256. Most cases build a fresh
 * world, because the pool, the cursor and the sound list carry over from call to call.
 */
#include "qel_game/world_fx/combat_projectiles.hpp"

#include <gtest/gtest.h>

#include "qel_core/fatal.hpp"
#include "testkit/surface_world.hpp"

namespace qel_game::world_fx::combat_projectiles_test {
namespace {

using testkit::SurfaceWorld;
using namespace water_state;

// Over cell (50, 60): the ground at -320 raw (-1.25), the sea at 0.
constexpr float X = testkit::SPOT_X;
constexpr float Z = testkit::SPOT_Z;
// The same spot in raw units, for requests and results that hold packed 16-bit words. x and z are
// unsigned words there, while y is signed.
constexpr std::uint16_t X_RAW = testkit::SPOT_X_RAW;
constexpr std::uint16_t Z_RAW = testkit::SPOT_Z_RAW;

TEST(CombatProjectiles, ProgramsByClass) {
  struct Case {
    std::uint8_t particle_class;
    CombatProjectileProgram program;
  };
  // The second number pairs a shot with its under-water form: 49, 55 and 56 carry 0, 1 and 2 in
  // program 1, and 80, 81 and 82 carry the same numbers in program 2. The last five cases, the
  // high class 200 among them, all get {3, 0}.
  const Case cases[] = {{38, {0, 0}}, {49, {1, 0}}, {55, {1, 1}}, {56, {1, 2}}, {80, {2, 0}}, {81, {2, 1}},
                        {82, {2, 2}}, {2, {3, 0}},  {32, {3, 0}}, {39, {3, 0}}, {46, {3, 0}}, {200, {3, 0}}};
  for (auto [particle_class, program] : cases) {
    EXPECT_EQ(CombatProjectileProgram::for_class(particle_class), program) << int(particle_class);
  }
}

TEST(CombatProjectiles, LaunchingUnderWater) {
  struct Case {
    std::uint8_t fired;
    std::int16_t y;
    BirthContext context;
    // Empty when the launch must be refused. born_y is then not compared, because the loop moves
    // on before reading the slot.
    std::optional<std::uint8_t> born_as;
    float born_y;
  };
  // The level counts as under water: a class 49 shot at 256 becomes class 80, and one raw unit
  // higher at 257 it stays 49. For class 32 the same comparison decides between no birth and a
  // birth 35 raw above the requested y.
  const BirthContext water = BirthContext::flat_water(1.0f);  // 256 raw
  const Case cases[] = {
      {49, 256, water, 80, 1.0f},          // at the water level: under water
      {49, 257, water, 49, 257 / 256.0f},  // just above it
      {32, 256, water, std::nullopt, 0},   // this shot cannot fire under water
      {32, 300, water, 32, (300 + 35) / 256.0f},
      {38, 200, water, 46, 200 / 256.0f},  // 100 lower, raised again by class 46's own 100
      {2, 0, water, 2, 0.0f},
      {7, 0, water, std::nullopt, 0},  // not a shot
      {49, -1000, BirthContext::dry(), 49, -1000 / 256.0f},
  };
  for (const Case& c : cases) {
    SurfaceWorld w;
    const DescriptorRequest request{
        .owner_word = 1, .owner_payload = 9, .x = X_RAW, .y = c.y, .z = Z_RAW, .particle_class = c.fired};
    const CombatLaunch launch = materialize_combat_projectile_410b0(w.fx, request, c.context, 0);
    // An ASSERT and not an EXPECT, since the lines below dereference the slot and must not run
    // when it is empty.
    ASSERT_EQ(launch.slot.has_value(), c.born_as.has_value()) << int(c.fired) << " at " << c.y;
    if (!c.born_as) continue;
    EXPECT_EQ(launch.final_class, *c.born_as);
    EXPECT_EQ(w.particle(*launch.slot).particle_class, *c.born_as);
    EXPECT_EQ(w.particle(*launch.slot).position[1], c.born_y) << int(c.fired);
  }
  // Over a level's sea, at its level.
  SurfaceWorld w;
  // The water level now comes from the world and not from a hand-made context. With the sea at 0
  // and the shot at y 0, the inclusive comparison turns class 56 into 82.
  const DescriptorRequest at_sea{.x = X_RAW, .y = 0, .z = Z_RAW, .particle_class = 56};
  EXPECT_EQ(materialize_combat_projectile_410b0(w.fx, at_sea, w.context(), 0).final_class, 82);
}

TEST(CombatProjectiles, AShotEnteringWaterTakesItsUnderWaterForm) {
  SurfaceWorld w;
  // At -128 raw the shot is between the ground at -320 and the sea at 0, so it meets water and not
  // the ground. The two water states at the end describe a shot that is under water now and was in
  // air before.
  const SlotIndex slot = w.add(55, {X, -0.5f, Z}, {300, -900, 20}, UNDER, AIR);
  w.particle(slot).age = 5.0f;
  // The caller's copy is taken after the age is set, so that it starts equal to the pool's
  // particle. The dispatch has to keep the two equal: a class or age changed in just one of them
  // fails the comparison below.
  WorldParticle copy = w.particle(slot);
  EXPECT_EQ(dispatch_combat_projectile_surface(w.fx, slot, copy, w.terrain, w.context()), CombatSurfaceResult{});
  EXPECT_EQ(w.particle(slot).particle_class, 81);
  // The change of form keeps the velocity and restarts the age, so the shot flies on along its
  // path as a new particle would.
  EXPECT_EQ(SurfaceWorld::velocity_raw(w.particle(slot)), (std::array<std::int32_t, 3>{300, -900, 20}));
  EXPECT_EQ(w.particle(slot).age, 0.0f);
  EXPECT_EQ(copy, w.particle(slot));
  EXPECT_TRUE(w.born(slot).empty());

  // The under-water form entering water again only starts its age over.
  SurfaceWorld again;
  const SlotIndex s = again.add(80, {X, -0.5f, Z}, {1, 2, 3}, UNDER, AIR);
  again.particle(s).age = 3.0f;
  WorldParticle p = again.particle(s);
  EXPECT_EQ(dispatch_combat_projectile_surface(again.fx, s, p, again.terrain, again.context()), CombatSurfaceResult{});
  EXPECT_EQ(again.particle(s).particle_class, 80);
  EXPECT_EQ(again.particle(s).age, 0.0f);
}

TEST(CombatProjectiles, ShotsOnTheGround) {
  struct Case {
    std::uint8_t selector;
    std::vector<std::uint8_t> born;
    std::size_t sounds;
    std::uint64_t cursor;
  };
  // The cursor shows how many directions were drawn, whether or not they led to particles.
  // Selector 7 still plays its sound and draws eight directions with nothing born, so later
  // effects read the same table entries either way.
  const Case cases[] = {
      {2, std::vector<std::uint8_t>(8, 9), 1, 8},  // eight at full density
      {7, {}, 1, 8},                               // no class for deep ground, the directions still turn
      {12, std::vector<std::uint8_t>(8, 72), 1, 8},
      {13, {}, 0, 0},  // beyond the table: nothing
  };
  for (const Case& c : cases) {
    SurfaceWorld w;
    // The selector has to be in the terrain before the dispatch, which looks up the ground under
    // the shot from there.
    w.terrain.parameters[0] = c.selector;
    const SlotIndex slot = w.add(49, {X, -1.25f, Z}, {0, -500, 0});
    WorldParticle copy = w.particle(slot);
    EXPECT_EQ(dispatch_combat_projectile_surface(w.fx, slot, copy, w.terrain, w.context()),
              (CombatSurfaceResult{1, {}}))
        << int(c.selector);
    // The shot itself, still in its slot, is left out of this list, so the list holds just the
    // particles the hit made.
    EXPECT_EQ(w.born_classes(slot), c.born) << int(c.selector);
    for (const WorldParticle* p : w.born(slot)) EXPECT_EQ(p->position[1], -1.25f);
    EXPECT_EQ(w.fx.emitted_sounds.size(), c.sounds) << int(c.selector);
    EXPECT_EQ(w.fx.direction_cursor, c.cursor) << int(c.selector);
  }
}

TEST(CombatProjectiles, TheBulletTrailHopsOnTheGround) {
  struct Case {
    std::int32_t vy;
    std::int32_t bounced;
  };
  // A falling trail comes back up with a quarter of its speed plus one: 400 / 4 + 1 = 101, and 3 /
  // 4 rounds down to 0, giving 1. A trail already rising at 300 keeps its speed.
  for (auto [vy, bounced] : {Case{-400, 101}, Case{-3, 1}, Case{300, 300}}) {
    SurfaceWorld w;
    // Placed at about -333 raw, a little below the ground at -320, so the dispatch has to lift it.
    // The resting height is -320 + 40 = -280, both in the result and in the slot.
    const SlotIndex slot = w.add(38, {X, -1.3f, Z}, {50, vy, 0});
    WorldParticle copy = w.particle(slot);
    const CombatSurfaceResult result = dispatch_combat_projectile_surface(w.fx, slot, copy, w.terrain, w.context());
    // Set on the ground, its radius of 40 up.
    EXPECT_EQ(result, (CombatSurfaceResult{2, {X_RAW, -280, Z_RAW}})) << vy;
    EXPECT_EQ(SurfaceWorld::velocity_raw(w.particle(slot)), (std::array<std::int32_t, 3>{50, bounced, 0})) << vy;
    EXPECT_EQ(w.particle(slot).position, (WorldPoint{X, -280 / 256.0f, Z}));
  }
  // In the water it leaves a splash of class 43 where the water stands at
  // or above the surface it met, 75 where it does not.
  for (auto [level, splash] : {std::pair{0.0f, 43}, std::pair{-1.0f, 75}}) {
    // The surface is handed in directly as selector 6 at -100 raw, so the water level can be
    // varied apart from it. Level 0 is above -100 and gives class 43; level -1.0 is -256 raw,
    // below it, and gives class 75.
    SurfaceWorld w;
    WorldParticle trail;
    trail.particle_class = 38;
    trail.position = {X, -0.5f, Z};
    const CombatSurfaceResult result =
        apply_combat_projectile_surface(w.fx, 0, trail, 6, -100, BirthContext::flat_water(level));
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(w.born_classes(0), std::vector<std::uint8_t>{static_cast<std::uint8_t>(splash)}) << level;
  }
  SurfaceWorld deep;
  WorldParticle trail;
  trail.particle_class = 38;
  // Selector 7 ends the trail with the same code 1 as selector 6 but leaves no splash.
  EXPECT_EQ(apply_combat_projectile_surface(deep.fx, 0, trail, 7, 0, deep.context()).code, 1);
  EXPECT_TRUE(deep.born(0).empty());
  WorldParticle other;
  other.particle_class = 2;
  // This function is for the trail's class 38. Handing it a shot of class 2 is a caller's error
  // and stops the program instead of being ignored.
  EXPECT_THROW(apply_combat_projectile_surface(deep.fx, 0, other, 2, 0, deep.context()), qel_core::FatalStop);
}

TEST(CombatProjectiles, FreeingAnUnderWaterShotLeavesBubblesWhereTheWaterIs) {
  struct Case {
    const char* what;
    std::uint8_t particle_class;
    std::array<std::int32_t, 3> velocity;
    BirthContext context;
    std::vector<std::int16_t> bubble_y;  // raw
  };
  SurfaceWorld w;  // sea at 0
  // Eight points are tried at most. With a velocity of 400 the path climbs 400 / 16 = 25 raw a
  // step, so from -100 the points are -75, -50, -25, 0, 25 and on; the sea level itself still
  // counts, and the points from 25 up are dropped.
  const Case cases[] = {
      // Rising from 100 below the sea, 25 a step: bubbles up to the surface, none above.
      {"rising through the surface", 80, {0, 400, 0}, w.context(), {-75, -50, -25, 0}},
      // Standing still: along x, every point under water.
      {"standing", 81, {0, 0, 0}, w.context(), {-100, -100, -100, -100, -100, -100, -100, -100}},
      {"a dry level", 80, {0, 400, 0}, BirthContext::dry(), {}},
      {"a shot above water", 49, {0, 400, 0}, w.context(), {}},
  };
  for (const Case& c : cases) {
    SurfaceWorld world;
    const SlotIndex slot = world.add(c.particle_class, {X, -100 / 256.0f, Z}, c.velocity);
    free_combat_particle(world.fx, slot, c.context);
    // Freeing must empty the slot, and none of the new bubbles may have taken it, or the slot
    // would be live again here.
    EXPECT_EQ(world.fx.pool.live(slot), nullptr) << c.what;
    std::vector<std::int16_t> ys;
    for (const WorldParticle* p : world.born(slot)) {
      EXPECT_EQ(p->particle_class, 42) << c.what;
      // Back to whole raw units, so that the list compares as integers and not as floats.
      ys.push_back(static_cast<std::int16_t>(std::lround(p->position[1] * 256)));
    }
    EXPECT_EQ(ys, c.bubble_y) << c.what;
  }
  // Nothing was ever added to this outer world, so slot 200 holds no shot, and freeing an empty
  // slot is fatal.
  EXPECT_THROW(free_combat_particle(w.fx, 200, w.context()), qel_core::FatalStop);
}

TEST(CombatProjectiles, BombFragments) {
  SurfaceWorld w;
  w.fx.density_factor = 0x1000;
  // The cursor moves on before the table is read. That is why 99 leads to entry 0 here, and why a
  // fresh world, starting at 0, begins with entry 1 in the upward scatter test.
  w.fx.direction_cursor = 99;  // the next direction is entry 0: (-356, -150, -1)
  emit_fun_00441850_class_54_410b0(w.fx, {X, 2.0f, Z}, 1, 7, 1, 54, 0, w.context());
  ASSERT_EQ(w.born_classes(POOL_SIZE), std::vector<std::uint8_t>{39});
  const WorldParticle& fragment = *w.born(POOL_SIZE)[0];
  // Twice the direction; x's sign bit carries into y as the first release's packed doubling did.
  EXPECT_EQ(SurfaceWorld::velocity_raw(fragment), (std::array<std::int32_t, 3>{-712, -299, -2}));
  EXPECT_EQ(fragment.owner.id, 7u);
  EXPECT_EQ(fragment.spawn_bytes, (std::array<std::uint8_t, 2>{1, 54}));

  // Under water: class 46, 100 raw lower; more of them at higher density.
  SurfaceWorld wet;
  // Four times the density of the first call gives four fragments where that one gave one.
  wet.fx.density_factor = 0x4000;
  emit_fun_00441850_class_54_410b0(wet.fx, {X, -0.5f, Z}, 1, 7, 1, 54, 0, wet.context());
  EXPECT_EQ(wet.born_classes(POOL_SIZE), std::vector<std::uint8_t>(4, 46));
  EXPECT_EQ(wet.born(POOL_SIZE)[0]->position[1], (-128 - 100) / 256.0f);
}

TEST(CombatProjectiles, UpwardScatter) {
  SurfaceWorld w;
  emit_fun_00441a50(w.fx, {X, 1.0f, Z}, 78, 3, 66, 1, w.context());
  ASSERT_EQ(w.born_classes(POOL_SIZE), std::vector<std::uint8_t>(3, 78));
  const WorldParticle& first = *w.born(POOL_SIZE)[0];
  // x and z come straight from the direction entry. y is not compared here.
  EXPECT_EQ(SurfaceWorld::velocity_raw(first)[0], 681);  // direction entry 1: (681, -488, -467)
  EXPECT_EQ(SurfaceWorld::velocity_raw(first)[2], -467);
  EXPECT_EQ(first.spawn_bytes, (std::array<std::uint8_t, 2>{1, 66}));
  EXPECT_EQ(first.remote, 1);
  EXPECT_EQ(first.owner.tag, 0u);
  SurfaceWorld slow;
  // A density of zero would scale the count of 3 down to nothing, so this checks the lower bound
  // of one particle.
  slow.fx.density_factor = 0;
  emit_fun_00441a50(slow.fx, {X, 1.0f, Z}, 78, 3, 66, 0, slow.context());
  EXPECT_EQ(slow.born(POOL_SIZE).size(), 1u);  // at least one
}

TEST(CombatProjectiles, PrimaryImpactEffects) {
  const WorldPoint impact{X, 0.5f, Z};
  const WorldPoint surface{X, -1.25f, Z};
  struct Case {
    const char* what;
    PrimaryImpactEffect effect;
    std::int16_t sea;
    std::vector<std::uint8_t> born;
    std::vector<std::uint64_t> sounds;
  };
  const Case cases[] = {
      {"common hit above water", CommonHitEffect{impact}, 0, {34}, {}},
      {"common hit under water", CommonHitEffect{{X, -0.5f, Z}}, 0, {42}, {}},
      {"ground", SurfaceHitEffect{2, impact, surface}, 0, std::vector<std::uint8_t>(4, 9), {83}},
      {"rock", SurfaceHitEffect{8, impact, surface}, 0, std::vector<std::uint8_t>(4, 59), {83}},
      {"dust under water", DustEffect{{X, -0.5f, Z}}, 0, {43}, {}},
      {"dust above water", DustEffect{impact}, 0, {75}, {}},
      {"dust on a level without a sea", DustEffect{{X, -0.5f, Z}}, -32768, {75}, {}},
  };
  for (const Case& c : cases) {
    SurfaceWorld w(-10, c.sea);
    // The grid header has to be swapped before w.context() is called below, because the context
    // takes its water from the world. Without a sea, dust at -0.5 gets the dry class 75 instead of
    // 43.
    if (c.sea == -32768) {
      testkit::TerrainSpec no_sea = testkit::flat_terrain(-10, 0);
      w.grid.header = testkit::without_sea(no_sea).header;
    }
    materialize_primary_impact_effect(w.fx, c.effect, 0, w.context());
    EXPECT_EQ(w.born_classes(POOL_SIZE), c.born) << c.what;
    std::vector<std::uint64_t> sounds;
    for (const auto& s : w.fx.emitted_sounds) sounds.push_back(s.sound_id);
    EXPECT_EQ(sounds, c.sounds) << c.what;
  }
  // On water and deep ground: a splash sound and one splash particle on the surface.
  for (auto [selector, splash] :
       {std::pair<std::uint8_t, std::uint8_t>{6, 13}, std::pair<std::uint8_t, std::uint8_t>{7, 12}}) {
    SurfaceWorld w;
    materialize_primary_impact_effect(w.fx, SurfaceHitEffect{selector, impact, surface}, 0, w.context());
    EXPECT_EQ(w.born_classes(POOL_SIZE), std::vector<std::uint8_t>{splash});
    EXPECT_EQ(w.born(POOL_SIZE)[0]->position, surface);
    ASSERT_EQ(w.fx.emitted_sounds.size(), 1u);
    // Either splash sound is accepted, so the test does not depend on which of the two gets
    // picked.
    EXPECT_TRUE(w.fx.emitted_sounds[0].sound_id == 26 || w.fx.emitted_sounds[0].sound_id == 27);
    EXPECT_EQ(w.fx.splash_counters[splash_counter::SOUNDS], 1u);
  }
  SurfaceWorld w;
  // Selector 13 is fatal for this effect, while a shot dispatched onto the same selector does
  // nothing at all.
  EXPECT_THROW(materialize_primary_impact_effect(w.fx, SurfaceHitEffect{13, impact, surface}, 0, w.context()),
               qel_core::FatalStop);
}

TEST(CombatProjectiles, DamageDelivery) {
  struct Case {
    const char* what;
    ParticleEntityImpact impact;
    std::optional<DamageDeliveryRecord> record;
  };
  // For ordinary source classes the low byte of flags says whether damage is carried and the high
  // byte goes into the record: 0x2A01 gives 0x2A. Source class 5 delivers just on channel 6 with
  // exactly 2000, and class 6 on channel 2 with exactly 1000, even when flags is 0. The last field
  // is the target for damage tag 1 and 0 for tag 0. Class 200 follows the ordinary rule, so its
  // 1999 on channel 6 goes through.
  const Case cases[] = {
      {"no damage option",
       {.damage_tag = 2, .target = 4, .channel = 1, .amount = 50, .flags = 1, .source_class = 1},
       {}},
      {"carried damage",
       {.damage_tag = 1, .target = 4, .channel = 1, .amount = 50, .flags = 0x2A01, .source_class = 1},
       DamageDeliveryRecord{1, 50, 0x2A, 4}},
      {"the particle carries none",
       {.damage_tag = 1, .target = 4, .channel = 1, .amount = 50, .flags = 0, .source_class = 1},
       {}},
      {"damage tag 0", {.damage_tag = 0, .target = 4, .channel = 1, .amount = 50, .flags = 1, .source_class = 1}, {}},
      {"infecting, exact",
       {.damage_tag = 0, .target = 4, .channel = 6, .amount = 2000, .flags = 0, .source_class = 5},
       DamageDeliveryRecord{6, 2000, 0, 0}},
      {"infecting, 1999",
       {.damage_tag = 1, .target = 4, .channel = 6, .amount = 1999, .flags = 0x101, .source_class = 5},
       {}},
      {"cleansing, exact",
       {.damage_tag = 0, .target = 4, .channel = 2, .amount = 1000, .flags = 0, .source_class = 6},
       DamageDeliveryRecord{2, 1000, 0, 0}},
      {"cleansing, another channel",
       {.damage_tag = 1, .target = 4, .channel = 6, .amount = 1000, .flags = 1, .source_class = 6},
       {}},
      {"beyond the class table",
       {.damage_tag = 1, .target = 4, .channel = 6, .amount = 1999, .flags = 1, .source_class = 200},
       DamageDeliveryRecord{6, 1999, 0, 4}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.impact.damage_delivery_record(), c.record) << c.what;
}

}  // namespace
}  // namespace qel_game::world_fx::combat_projectiles_test
