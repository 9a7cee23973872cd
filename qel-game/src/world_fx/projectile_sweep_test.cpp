/*
 * Exercises the swept hit test that finds which target a moving particle touches, then the
 * detectors that turn such a touch into damage, surface or static-object results. The first three
 * tests hand a start, an end and a target list straight to the sweep. The tests that need a world
 * fill a TraversalWorld, add a particle, adjust its fields and then run one detector on the
 * world's context. Class, owner, age and the remote mark have to be in place before that call,
 * because they decide what the result carries.
 */
#include "qel_game/world_fx/projectile_sweep.hpp"

#include <gtest/gtest.h>

#include "testkit/collision_program_writer.hpp"
#include "testkit/traversal_world.hpp"

namespace qel_game::world_fx::projectile_sweep_test {
namespace {

using testkit::TraversalWorld;

// Differs from VICTIM, so the gate that lets a young particle through its owner cannot hide a
// victim.
constexpr std::uint32_t OWNER = 1;
constexpr std::uint32_t VICTIM = 7;

// With the default model value, hits are expected even from an empty model pool, so the target's
// sphere of `radius` raw units decides alone. A test that wants a collision program to decide
// passes that model's index instead.
ParticleCollisionTarget target(std::uint32_t id, const WorldPoint& at, std::uint16_t radius,
                               std::uint64_t model = TraversalWorld::MODEL_COUNT) {
  ParticleCollisionTarget t = TraversalWorld::sphere_target(id, at, radius);
  t.collision_model = model;
  // Together with the ninth value below this is the 3×3 identity, so offsets inside a model run
  // along the world axes.
  t.basis = {1, 0, 0, 0, 1, 0, 0, 0};
  t.basis_ninth = 1;
  return t;
}

// Sweeps with owner tag 1 and, by default, age 60, which is past the owner's grace, so the gate
// does not interfere unless a test asks for it.
ModelHit sweep(const WorldPoint& from, const WorldPoint& to, std::span<const ParticleCollisionTarget> targets,
               const qel_formats::models::CollisionModelPool& models, float age = 60.0f, std::uint16_t radius = 20) {
  return swept_model_hit_with_owner_gate(from, to, radius, 1, OWNER, age <= OWNER_GRACE_AGE, targets, models);
}

TEST(ParticleModelSweep, FindsTargetsAlongThePath) {
  const testkit::ModelPool no_models;
  struct Case {
    const char* what;
    WorldPoint from, to;
    std::vector<ParticleCollisionTarget> targets;
    ModelHit hit;
  };
  // Worked numbers for the less obvious rows. The middle line case runs from raw x 32742 to 32794,
  // across 32768 where a word read as signed changes sign, yet the 16-bit step is still 52. The
  // target off the path stands 512 raw units above it, far beyond its radius of 100 plus the
  // particle's 20. In the last case the target is 1100 raw units aside: 1024 + 100 reaches it, 512
  // + 100 does not.
  const Case cases[] = {
      // Raw x 65510 to 26: the step is 52 raw units across the world's edge.
      {"across the world's edge",
       {255.9f, 10, 40},
       {0.1f, 10, 40},
       {target(VICTIM, {0.0f, 10, 40}, 50)},
       {true, VICTIM}},
      {"across the middle line",
       {127.9f, 10, 40},
       {128.1f, 10, 40},
       {target(VICTIM, {128.2f, 10, 40}, 50)},
       {true, VICTIM}},
      {"a target of hit radius 0", {10, 10, 10}, {10.5f, 10, 10}, {target(VICTIM, {10.25f, 10, 10}, 0)}, {}},
      {"a target off the path", {10, 10, 10}, {10.5f, 10, 10}, {target(VICTIM, {10.25f, 10, 12}, 100)}, {}},
      // Both lie on the path; the one met first wins whatever their order.
      {"the earliest touch",
       {10, 10, 10},
       {18, 10, 10},
       {target(VICTIM + 1, {16, 10, 10}, 60), target(VICTIM, {12, 10, 10}, 60)},
       {true, VICTIM}},
      // The whole step's probe (radius 1024) reaches a target beside the
      // middle of the path; the halves' probes (radius 512) do not: the
      // first release then reports no hit, and so does this.
      {"both halves miss", {0.5f, 10, 40}, {8.5f, 10, 40}, {target(VICTIM, {4.5f, 10, 40 + 1100 / 256.0f}, 100)}, {}},
  };
  // Comparing the whole ModelHit checks the id as well, so reporting the farther target, VICTIM +
  // 1, would fail the earliest-touch case.
  for (const Case& c : cases) EXPECT_EQ(sweep(c.from, c.to, c.targets, no_models), c.hit) << c.what;
}

TEST(ParticleModelSweep, AYoungParticlePassesThroughItsOwner) {
  const testkit::ModelPool no_models;
  const std::vector<ParticleCollisionTarget> owner{target(OWNER, {20, 10, 20}, 100)};
  struct Case {
    float age;
    std::uint32_t owner_tag;
    bool hit;
  };
  // The step runs through the owner's sphere in each case. Age 50 is still inside the grace and
  // 50.5 is past it. With owner tag 0 the gate does not apply, so even a particle of age 10 hits.
  for (const Case c : {Case{0.0f, 1, false}, Case{50.0f, 1, false}, Case{50.5f, 1, true}, Case{10.0f, 0, true}}) {
    const ModelHit hit = swept_model_hit_with_owner_gate({19.5f, 10, 20}, {20.5f, 10, 20}, 20, c.owner_tag, OWNER,
                                                         c.age <= OWNER_GRACE_AGE, owner, no_models);
    EXPECT_EQ(hit.hit, c.hit) << "age " << c.age << " owner tag " << c.owner_tag;
  }
}

TEST(ParticleModelSweep, TheTargetsCollisionProgramDecides) {
  // The model: one sphere of radius 50 standing 300 raw units along x from
  // the target's origin; its bounding sphere (hit radius 500) covers both probes.
  testkit::ModelPool models;
  // Index 3 must match the collision model given to the target below; the program's sphere takes
  // its centre from point slot 0.
  models.models[3] =
      testkit::collision_model(testkit::CollisionProgramWriter().sphere(50, testkit::slot_id(0)).end().bytes(),
                               {testkit::slots::point(300, 0, 0)});
  const std::vector<ParticleCollisionTarget> targets{target(VICTIM, {50, 10, 50}, 500, 3)};
  // 300 raw units are 1.171875 world units, which puts the sphere's centre at x 51.171875.
  const float primitive_x = 50 + 300 / 256.0f;
  // Both sweeps have no length, so they test a single point. The first is 300 raw units from the
  // sphere's centre, more than 50 + 20, and misses; the second sits on the centre.
  EXPECT_EQ(sweep({50, 10, 50}, {50, 10, 50}, targets, models), ModelHit{}) << "inside the bounding sphere only";
  EXPECT_EQ(sweep({primitive_x, 10, 50}, {primitive_x, 10, 50}, targets, models), (ModelHit{true, VICTIM}));
}

// --- detectors ---------------------------------------------------------------------------

struct DetectorWorld : TraversalWorld {
  // The outer braces fill the optional, the inner ones its list with the single victim.
  DetectorWorld() { snapshot.collision_targets = {{sphere_target(VICTIM, {100, 10, 100}, 100)}}; }
  // A particle of `particle_class` owned by OWNER stepping from 99.5 to the victim at x 100.
  WorldParticle& at_victim(std::uint8_t particle_class, std::uint8_t remote = 0) {
    WorldParticle& p = particle(add(particle_class, {100, 10, 100}, {}, OWNER));
    // Half a world unit before the victim's centre; the victim's radius is 100 raw units, about
    // 0.39, so the step begins outside the sphere and ends at its centre.
    p.previous_position = {99.5f, 10, 100};
    p.age = 60;
    p.remote = remote;
    // These two bytes come back in an impact's flags, the second in the high byte: 33 << 8 | 1 is
    // 8449.
    p.spawn_bytes = {1, 33};
    return p;
  }
};

TEST(ParticleDetectors, PrimaryShotsHitEntitiesForTheirOwner) {
  for (const std::uint8_t remote : {0, 1}) {
    DetectorWorld w;
    WorldParticle& p = w.at_victim(1, remote);
    // Slot 5 rather than 0, so that the slot's share of the impact argument, 5 × 32 = 160, is
    // visible.
    const PrimaryCollision hit = detect_primary_collision(5, p, w.context(), 0, {});
    ASSERT_TRUE(hit.entity);
    // A peer's copy delivers nothing: its impact carries no damage.
    EXPECT_EQ(hit.entity->damage_tag, remote != 0 ? ParticleEntityImpact::NO_DAMAGE : 1u);
    // The packet and the flags are the same for both values of remote; the damage tag alone tells
    // a peer's copy apart.
    EXPECT_EQ(hit.entity->packet(), (damage::DamagePacket{{2, 0}, {2000, 0}}));
    EXPECT_EQ(hit.entity->flags, 33u << 8 | 1);
    EXPECT_EQ(hit.entity->target, VICTIM);
    EXPECT_EQ(hit.entity->impact_argument, 0x4DCF48u + 5 * 32);
    EXPECT_EQ(hit.effects, (std::vector<PrimaryImpactEffect>{CommonHitEffect{{100, 10, 100}}}));
    EXPECT_TRUE(hit.survives);
  }
}

TEST(ParticleDetectors, PrimaryShotsMeetTheGround) {
  // No entity in the way; a class-1 shot reaching the ground at height 1.25.
  TraversalWorld w;
  WorldParticle& p = w.particle(w.add(1, {60.5f, 1.3f, 60.5f}, {}, OWNER));
  // The step drops from 1.5 to 1.3 and ends 0.05 above the ground, yet the contact is reported at
  // the ground's own height.
  p.previous_position = {60.5f, 1.5f, 60.5f};
  const PrimaryCollision hit = detect_primary_collision(0, p, w.context(), 0, {});
  ASSERT_EQ(hit.impacts.size(), 1u);
  const auto* ground = std::get_if<TerrainImpact>(&hit.impacts[0]);
  ASSERT_NE(ground, nullptr);
  EXPECT_EQ(ground->surface_y, 1.25f);
  EXPECT_EQ(ground->projectile, OWNER);
  // Class 1 on ground (selector 0) leaves a surface hit and flies on.
  EXPECT_EQ(hit.effects, (std::vector<PrimaryImpactEffect>{SurfaceHitEffect{0, p.position, {60.5f, 1.25f, 60.5f}}}));
  EXPECT_FALSE(hit.survives);

  // A shot nobody owns is not tested at all.
  WorldParticle& stray = w.particle(w.add(1, {60.5f, 1.3f, 60.5f}));
  stray.previous_position = {60.5f, 1.5f, 60.5f};
  const PrimaryCollision none = detect_primary_collision(1, stray, w.context(), 0, {});
  EXPECT_TRUE(none.impacts.empty());
  // The step is still closed for an unowned shot: its previous position catches up with the
  // current one.
  EXPECT_EQ(stray.previous_position, stray.position);
}

TEST(ParticleDetectors, InfectingAndShellHitsCarryTheirOwnDamage) {
  struct Case {
    std::uint8_t particle_class;
    std::uint8_t remote;
    std::uint8_t result;
    damage::DamagePacket packet;
  };
  // Result 1 goes with delivered damage and 2 with a hit that only consumes the particle; here the
  // second kind has an empty packet.
  const Case switches[] = {
      {5, 0, 1, {{6, 0}, {2000, 0}}},
      {6, 0, 1, {{2, 0}, {1000, 0}}},
      {5, 1, 2, {}},  // a peer's copy is consumed without damage
  };
  for (const Case& c : switches) {
    DetectorWorld w;
    const auto hit = detect_model_switch_particle_entity_hit(0, w.at_victim(c.particle_class, c.remote), w.context());
    ASSERT_TRUE(hit) << int{c.particle_class};
    EXPECT_EQ(hit->result, c.result) << int{c.particle_class};
    EXPECT_EQ(hit->impact.packet(), c.packet) << int{c.particle_class};
  }
  // Unlike the switch detector above, this one keeps the full packet on a result of 2, so the
  // damage tag must be read to know whether it counts.
  const Case shells[] = {
      {4, 0, 1, {{2, 0}, {10000, 0}}},
      {54, 0, 1, {{2, 0}, {10000, 0}}},
      {77, 0, 2, {{2, 0}, {10000, 0}}},  // the infecting shells deliver nothing
  };
  for (const Case& c : shells) {
    DetectorWorld w;
    const auto hit = detect_f6e0_entity_hit(0, w.at_victim(c.particle_class), w.context());
    ASSERT_TRUE(hit) << int{c.particle_class};
    EXPECT_EQ(hit->result, c.result) << int{c.particle_class};
    EXPECT_EQ(hit->impact.damage_tag, c.result == 1 ? 1u : ParticleEntityImpact::NO_DAMAGE);
    EXPECT_EQ(hit->impact.packet(), c.packet) << int{c.particle_class};
  }
}

TEST(ParticleDetectors, ProjectileSweepPrograms) {
  struct Case {
    std::uint8_t particle_class;
    std::optional<ProjectileModelSweepProgram> program;
  };
  // Classes 52 and 85 share the first value 3 but differ in the last flag. Class 87 has no program
  // because it goes through its own detector.
  const Case cases[] = {
      {16, ProjectileModelSweepProgram{0, {{1, 0}, {2500, 0}}, false}},
      {95, ProjectileModelSweepProgram{0, {{1, 0}, {2500, 0}}, false}},
      {38, ProjectileModelSweepProgram{1, {{2, 3}, {500, 6000}}, false}},
      {80, ProjectileModelSweepProgram{2, {{2, 3}, {6000, 2000}}, false}},
      {56, ProjectileModelSweepProgram{2, {{2, 3}, {4000, 1500}}, false}},
      {81, ProjectileModelSweepProgram{2, {{2, 3}, {3000, 1000}}, false}},
      {52, ProjectileModelSweepProgram{3, {{2, 6}, {1000, 1000}}, true}},
      {68, ProjectileModelSweepProgram{3, {{2, 6}, {2000, 2000}}, true}},
      {85, ProjectileModelSweepProgram{3, {{2, 3}, {500, 6000}}, false}},
      {1, std::nullopt},
      {53, std::nullopt},
      {87, std::nullopt},
      {200, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProjectileModelSweepProgram::for_class(c.particle_class), c.program) << int{c.particle_class};
  }
  for (const std::uint8_t c : {52, 68, 85}) EXPECT_TRUE(particle_uses_static_route_entity_hit(c)) << int{c};
  // 53, 69 and 86 directly follow the accepted classes, so a test written as a range would fail
  // here.
  for (const std::uint8_t c : {53, 69, 86, 87, 120}) EXPECT_FALSE(particle_uses_static_route_entity_hit(c)) << int{c};
  EXPECT_TRUE(uses_class_87_sweep_callbacks(87));
  EXPECT_FALSE(uses_class_87_sweep_callbacks(52));
}

TEST(ParticleDetectors, DamageProjectilesOnStaticObjects) {
  // An object of static kind 5 on cell (100, 100): a sphere of radius 100 at its centre.
  struct Case {
    std::uint8_t particle_class;
    std::uint8_t remote;
    bool consumed;
  };
  // Class 52 is used up on the object without a tile impact, while 85 and 16 report the tile they
  // struck.
  for (const Case c : {Case{52, 0, true}, Case{85, 0, false}, Case{16, 1, false}}) {
    TraversalWorld w;
    // Present but empty: the list exists and holds no entity, so only the static object can be
    // hit.
    w.snapshot.collision_targets.emplace();
    w.place(100, 100, 1, 5);
    // Static kind 5 uses model 4, one less than the kind; the class 87 test checks that index.
    w.sphere_model(4, 100);
    // 127/256 puts the point at raw 25727 on x and z, whose high byte is cell 100.
    const WorldPoint centre{100 + 127 / 256.0f, 1.25f, 100 + 127 / 256.0f};
    WorldParticle& p = w.particle(w.add(c.particle_class, centre, {}, OWNER));
    p.remote = c.remote;
    const auto program = ProjectileModelSweepProgram::for_class(c.particle_class);
    ASSERT_TRUE(program);
    const DamageProjectileSweep hit = detect_damage_projectile_sweep(*program, 0, p, w.context(), 0, {});
    if (c.consumed) {
      EXPECT_TRUE(std::holds_alternative<SweepConsumed>(hit)) << int{c.particle_class};
      continue;
    }
    const auto* tile = std::get_if<StaticTileImpact>(&hit);
    ASSERT_NE(tile, nullptr) << int{c.particle_class};
    EXPECT_EQ(tile->tile.cell_x, 100);
    EXPECT_EQ(tile->tile.static_kind, 5u);
    EXPECT_EQ(tile->packet_tag, c.remote != 0 ? ParticleEntityImpact::NO_DAMAGE : 1u);
    // A peer's copy loses both the tag and the packet here, unlike a primary shot, which keeps its
    // packet.
    EXPECT_EQ(tile->packet, c.remote != 0 ? damage::DamagePacket{} : program->packet);
    EXPECT_EQ(p.position, tile->position) << "the particle moves to the hit point";
  }
}

TEST(ParticleDetectors, Class87OnStaticObjectsAndEntities) {
  TraversalWorld w;
  w.place(100, 100, 1, 5);
  w.sphere_model(4, 100);
  w.snapshot.collision_targets.emplace();
  const WorldPoint centre{100 + 127 / 256.0f, 1.25f, 100 + 127 / 256.0f};
  WorldParticle& p = w.particle(w.add(87, centre, {}, OWNER));
  const Class87Sweep tile = detect_class_87_sweep(0, p, w.context(), 0, {});
  ASSERT_TRUE(std::holds_alternative<Class87StaticTileImpact>(tile));
  EXPECT_EQ(std::get<Class87StaticTileImpact>(tile).tile.model, 4);

  // The object stays in place and the victim is added at the same centre; the sweep is now
  // expected to report the entity.
  w.snapshot.collision_targets = {{TraversalWorld::sphere_target(VICTIM, centre, 50)}};
  p.remote = 1;
  p.spawn_bytes = {1, 9};
  const Class87Sweep entity = detect_class_87_sweep(0, p, w.context(), 0, {});
  const auto* impact = std::get_if<ParticleEntityImpact>(&entity);
  ASSERT_NE(impact, nullptr);
  EXPECT_EQ(impact->damage_tag, ParticleEntityImpact::NO_DAMAGE);
  // The spawn bytes 1 and 9 would otherwise give 9 << 8 | 1, or 2305. The packet below is kept all
  // the same.
  EXPECT_EQ(impact->flags, 0u) << "a peer's copy carries no damage bytes";
  EXPECT_EQ(impact->packet(), (damage::DamagePacket{{2, 6}, {1000, 1000}}));
}

}  // namespace
}  // namespace qel_game::world_fx::projectile_sweep_test
