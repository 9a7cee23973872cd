/*
 * Each table row builds its own world, adds one particle, passes a copy of it through a single
 * dispatch, then checks the returned flag against what is left in the slot. The first table makes
 * one contact decide the outcome, water or ground. The second makes both count in the same call:
 * the water changes the class, and the ground contact then acts on the changed particle.
 */
#include "qel_game/world_fx/surface_transition.hpp"

#include <gtest/gtest.h>

#include "testkit/surface_world.hpp"

namespace qel_game::world_fx::surface_transition_test {
namespace {

using testkit::SurfaceWorld;
using namespace water_state;

// Over cell (50, 60): the ground at -320 raw (-1.25), the sea at 0.
constexpr float X = testkit::SPOT_X;
constexpr float Z = testkit::SPOT_Z;
// An odd tag marks the dust as owned: 3 & 1 gives owner tag 1, the payload becomes the owner id,
// and 0x1234 is cut to its low byte 0x34.
const CurrentEmitter EMITTER{.tag = 3, .payload = 77, .tag_word = 0x1234};

TEST(SurfaceTransition, FallingProjectilesTakeTheirSurfaceForms) {
  const float sea =
      qel_formats::terrain::wave_surface_raw(testkit::SPOT_X_RAW, testkit::SPOT_Z_RAW, 0, 0, -320) / 256.0f;
  struct Case {
    const char* what;
    std::uint8_t particle_class;
    bool under;             // entering the water, else on the ground
    std::uint8_t selector;  // water or ground selector
    bool result;
    std::uint8_t becomes;  // the slot's class afterwards
    float y;
  };
  // Selector 12 is the last that still gives a form; 7 and 13 give none, so class and height stay
  // as they were. Selector 6 gives 73 whatever the class.
  const Case cases[] = {
      {"52 into water", 52, true, 0, true, 74, sea},        {"68 into water", 68, true, 3, true, 76, sea},
      {"87 into water", 87, true, 12, true, 88, sea},       {"into open water", 53, true, 6, true, 73, sea},
      {"into deep water", 52, true, 7, false, 52, -0.5f},   {"beyond the selectors", 52, true, 13, false, 52, -0.5f},
      {"onto ground", 69, false, 2, true, 76, -1.25f},      {"onto wet ground", 52, false, 6, true, 73, -1.25f},
      {"onto deep ground", 52, false, 7, false, 52, -1.2f}, {"not a falling projectile", 5, true, 0, false, 5, -0.5f},
  };
  for (const Case& c : cases) {
    SurfaceWorld w;
    w.terrain.surface_kind.fill(c.selector);
    w.terrain.parameters[0] = c.selector;
    const SlotIndex slot =
        c.under ? w.add(c.particle_class, {X, -0.5f, Z}, {}, UNDER, AIR) : w.add(c.particle_class, {X, -1.2f, Z});
    WorldParticle copy = w.particle(slot);
    EXPECT_EQ(dispatch_projectile_surface_collision(w.fx, slot, copy, w.terrain, w.context(), EMITTER), c.result)
        << c.what;
    EXPECT_EQ(w.particle(slot).particle_class, c.becomes) << c.what;
    EXPECT_EQ(w.particle(slot).position[1], c.y) << c.what;
    // Compared only on success, because change_form moves the copy to the surface before it knows
    // whether the slot can change.
    if (c.result) {
      EXPECT_EQ(copy, w.particle(slot)) << c.what;
    }
  }
}

TEST(SurfaceTransition, AFormMadeInTheWaterMeetsTheGround) {
  // A shallow cell under the sea beside a bank: the projectile takes its
  // form on the sea's surface, where the bank's slope already reaches it.
  struct Case {
    const char* what;
    std::uint8_t ground_selector;
    bool dry;
    bool result;
    std::uint8_t becomes;
    std::vector<std::uint8_t> dust;
  };
  // The false rows still end as 74, since the water contact has already changed the slot. Selector
  // 2 would turn a fresh 52 into 74, but a particle that is already 74 becomes the splash, 73.
  const Case cases[] = {
      {"deep ground below the sea", 7, false, false, 74, {43}},
      {"rock below the sea", 9, false, false, 74, {43}},
      {"deep ground, dry", 7, true, false, 74, {75}},
      {"selector 11", 11, false, false, 74, {}},
      {"ordinary ground", 2, false, true, 73, {}},
  };
  for (const Case& c : cases) {
    SurfaceWorld w(-1, 0);
    for (auto [x, z] : {std::pair{51, 60}, std::pair{50, 61}, std::pair{51, 61}}) w.grid.cells[x << 8 | z][0] = 20;
    w.terrain.surface_kind.fill(0);
    w.terrain.parameters[0] = c.ground_selector;
    const SlotIndex slot = w.add(52, {X, -0.1f, Z}, {}, UNDER, AIR);
    w.particle(slot).remote = 1;
    WorldParticle copy = w.particle(slot);
    // The dry context does not prevent the water entry, which takes only its wave clock; it leaves
    // no water level to compare, so the dust is 75 instead of 43.
    const BirthContext context = c.dry ? BirthContext::dry() : w.context();
    EXPECT_EQ(dispatch_projectile_surface_collision(w.fx, slot, copy, w.terrain, context, EMITTER), c.result) << c.what;
    EXPECT_EQ(w.particle(slot).particle_class, c.becomes) << c.what;
    EXPECT_EQ(w.born_classes(slot), c.dust) << c.what;
    for (const WorldParticle* dust : w.born(slot)) {
      // Owned by the current emitter, with its tag byte; on the cell's ground; a copy like the projectile.
      EXPECT_EQ(dust->owner.tag, 1u);
      EXPECT_EQ(dust->owner.id, 77u);
      EXPECT_EQ(dust->spawn_bytes, (std::array<std::uint8_t, 2>{1, 0x34}));
      EXPECT_EQ(dust->remote, 1);
      // Dust is born at the ground contact's height, not at the sea surface where the projectile
      // was just placed.
      EXPECT_EQ(dust->position[1], -32 / 256.0f);
    }
  }
}

}  // namespace
}  // namespace qel_game::world_fx::surface_transition_test
