/*
 * Tests the turret's firing step against a scene turret: its average rate of fire, its recovery
 * after a pause, and the failure each bad input gives. One helper builds a request that is ready
 * to fire, and the cases then spoil a single aspect of the turret or the request.
 */
#include "qel_game/families/intro2_gun_turret/host.hpp"

#include <gtest/gtest.h>

#include "testkit/gun_turret_fixture.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_gun_turret::host_test {
namespace {

using entity::Entity;
using testkit::GUN_TURRET_ID;
using testkit::scene_gun_turret;

// With the default step the gate opens in one frame of 400'000 / 20'000 = 20 on average.
TurretFireRequest aimed(world_fx::WorldFx& fx, std::uint32_t step = 20'000) {
  TurretFireRequest r{};
  r.frame_step = step;
  r.aim = std::array<std::int32_t, 3>{100, 0, 0};
  r.method = 14;
  r.fire_interval = 400'000;
  r.speed = 4000;
  r.fx = &fx;
  r.turret_id = GUN_TURRET_ID;
  return r;
}

TEST(GunTurretAim, FiresOnceInTwentyFramesOnAverage) {
  Entity e = scene_gun_turret();
  world_fx::WorldFx fx;
  // A fixed seed makes the run of random draws, and so the shot count, the same on each run.
  fx.random.state = 12345;
  std::uint32_t shots = 0;
  constexpr std::uint32_t FRAMES = 20'000;
  for (std::uint32_t f = 0; f < FRAMES; ++f) {
    const auto fired = ElTurret::with_aim(e, aimed(fx));
    ASSERT_TRUE(fired.has_value());
    shots += fired->appended;
    // The step starts from 0 or above and takes off 20'000, so the cadence cannot fall further
    // than that.
    EXPECT_GE(e.gun_turret_allocation->fire_accumulator, -20'000);
  }
  EXPECT_NEAR(static_cast<double>(shots) / FRAMES, 1.0 / 20.0, 0.005);

  // After a long pause the accumulator starts again from 0: one frame fires
  // at most step / interval + 1 shots.
  Entity paused = scene_gun_turret();
  // The step is longer than the interval, so the gate is sure to open. The cadence falls from
  // 5'000'000 to 4'000'000 and one shot raises it again, well within the limit of 2 + 1 shots.
  paused.gun_turret_allocation->fire_accumulator = 5'000'000;
  world_fx::WorldFx once;
  const auto first = ElTurret::with_aim(paused, aimed(once, 1'000'000));
  ASSERT_TRUE(first.has_value());
  EXPECT_GE(paused.gun_turret_allocation->fire_accumulator, 0);
  EXPECT_LE(first->appended, 1'000'000u / 400'000u + 1);
}

TEST(GunTurretAim, RuntimeFailuresNameTheirCause) {
  struct Case {
    const char* message;
    void (*arrange)(Entity&, TurretFireRequest&);
  };
  const Case cases[] = {
      {"425160 global delta divisor", [](Entity&, TurretFireRequest& r) { r.frame_step = 0; }},
      {"425160 projectile method",
       [](Entity& e, TurretFireRequest& r) {
         // Turret and request agree on 15, so it is the list of allowed methods that refuses it
         // and not a mismatch.
         e.gun_turret_allocation->method = 15;
         r.method = 15;
       }},
      {"425160 joint binding", [](Entity& e, TurretFireRequest&) { e.gun_turret_allocation->muzzle0_joint = 2; }},
      {"425160 sound", [](Entity& e, TurretFireRequest&) { e.gun_turret_allocation->fire_sound = 0x10000; }},
  };
  for (const Case& c : cases) {
    Entity e = scene_gun_turret();
    world_fx::WorldFx fx;
    TurretFireRequest r = aimed(fx);
    // 10'000 / 20'000 is 0, which the gate raises to 1, so the cases do not depend on a random
    // draw.
    r.fire_interval = 10'000;  // every aimed frame fires
    c.arrange(e, r);
    const auto fired = ElTurret::with_aim(e, r);
    ASSERT_FALSE(fired.has_value()) << c.message;
    ASSERT_TRUE(std::holds_alternative<AimRuntime>(fired.error())) << c.message;
    EXPECT_EQ(std::get<AimRuntime>(fired.error()).message, c.message);
  }
  // An aim runtime that no longer belongs to its turret (tag 55 is no
  // turret's): nothing is appended and the accumulator stays.
  Entity stranger = scene_gun_turret();
  world_fx::WorldFx fx;
  // This first call creates the aim runtime that the second one finds no longer matching.
  ASSERT_TRUE(ElTurret::with_aim(stranger, aimed(fx)).has_value());
  stranger.authored_spawn_index = 55;
  const std::int32_t accumulator = stranger.gun_turret_allocation->fire_accumulator;
  const auto custody = ElTurret::with_aim(stranger, aimed(fx));
  EXPECT_EQ(stranger.gun_turret_allocation->fire_accumulator, accumulator);
  ASSERT_FALSE(custody.has_value());
  EXPECT_TRUE(std::holds_alternative<AimCustody>(custody.error()));
}

}  // namespace
}  // namespace qel_game::intro2_gun_turret::host_test
