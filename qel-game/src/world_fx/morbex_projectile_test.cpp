/*
 * Runs the projectile's surface handler in a small test world, on ground at several densities and
 * in water, and checks the births, their owner and the speeds.
 */
#include "qel_game/world_fx/morbex_projectile.hpp"

#include <gtest/gtest.h>

#include "testkit/surface_world.hpp"

namespace qel_game::world_fx::morbex_projectile_test {
namespace {

using testkit::SurfaceWorld;

TEST(MorbexProjectile, BurstsIntoInfectingParticles) {
  const CurrentEmitter emitter{.tag = 1, .payload = 31, .tag_word = 0x45};
  struct Case {
    std::uint32_t density;
    std::uint8_t remote;
    std::size_t born;
  };
  // 8192 and 4096 both give the minimum of one birth, 65536 >> 13 gives 8, and a remote projectile
  // bears none.
  for (const Case c : {Case{0x2000, 0, 1}, Case{0x1000, 0, 1}, Case{0x10000, 0, 8}, Case{0x10000, 1, 0}}) {
    SurfaceWorld w;
    w.fx.density_factor = c.density;
    const SlotIndex slot = w.add(50, {testkit::SPOT_X, -1.25f, testkit::SPOT_Z}, {0, -800, 0});
    w.particle(slot).remote = c.remote;
    WorldParticle copy = w.particle(slot);
    EXPECT_TRUE(apply_morbex_projectile_surface(w.fx, copy, 2, emitter, w.context()));
    EXPECT_EQ(w.born_classes(slot), std::vector<std::uint8_t>(c.born, 5)) << c.density;
    if (c.born == 0) continue;
    // Up and out along the direction table (entry 1 first), owned as the emitter.
    const WorldParticle& first = *w.born(slot)[0];
    // The sideways shift of 0 keeps the first and third speeds as the table has them; 122 is the
    // vertical entry quartered and made positive.
    EXPECT_EQ(SurfaceWorld::velocity_raw(first), (std::array<std::int32_t, 3>{681, 122, -467}));
    EXPECT_EQ(first.position, (WorldPoint{testkit::SPOT_X, -1.25f, testkit::SPOT_Z}));
    EXPECT_EQ(first.owner.id, 31u);
    EXPECT_EQ(first.spawn_bytes, (std::array<std::uint8_t, 2>{1, 0x45}));
  }
  // Water only slows it down.
  SurfaceWorld w;
  WorldParticle p = w.particle(w.add(50, {testkit::SPOT_X, -0.5f, testkit::SPOT_Z}, {80, -80, 80}));
  EXPECT_FALSE(apply_morbex_projectile_surface(w.fx, p, 6, emitter, w.context()));
  // Sideways speeds drop to a quarter, the vertical one to half.
  EXPECT_EQ(SurfaceWorld::velocity_raw(p), (std::array<std::int32_t, 3>{20, -40, 20}));
  // POOL_SIZE names no slot, so the projectile itself is not left out.
  EXPECT_EQ(w.born(POOL_SIZE).size(), 1u);  // the projectile alone
}

}  // namespace
}  // namespace qel_game::world_fx::morbex_projectile_test
