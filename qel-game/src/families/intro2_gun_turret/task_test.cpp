#include "qel_game/families/intro2_gun_turret/task.hpp"

#include <gtest/gtest.h>

#include "testkit/gun_turret_fixture.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_gun_turret::task_test {
namespace {

using entity::Entity;
using testkit::GUN_TURRET_ID;
using testkit::scene_gun_turret;

std::vector<Entity> candidates_at(std::uint16_t distance) {
  std::vector<Entity> store;
  store.push_back(scene_gun_turret());
  store[0].state_flags.value = 1u << 13;  // infected: the lock weights
  Entity player{};
  player.id = 9;
  player.capability_flags = 1;
  player.state_flags = {1u << 15, 0xFFFF'FFFFu};
  player.set_position_raw((0x5800u + distance) | std::uint64_t{0xE400} << 32);
  store.push_back(player);
  return store;
}

TEST(GunTurretAcquire, ScoresWithinReachOnly) {
  struct Case {
    std::uint16_t distance;
    std::uint32_t target;
    std::uint8_t countdown_active;
  };
  const Case cases[] = {{5119, 9, 0}, {5120, 0, 1}};
  for (const Case& c : cases) {
    auto store = candidates_at(c.distance);
    GunTurretTaskState state{};
    world_fx::WorldFx fx;
    ASSERT_TRUE(acquire(store, GUN_TURRET_ID, state, fx).has_value());
    EXPECT_EQ(state.target_id, c.target) << c.distance;
    EXPECT_EQ(state.countdown_active, c.countdown_active) << c.distance;
  }
  // The current target is seen half as far again: 4000 counts as 6000.
  auto store = candidates_at(4000);
  GunTurretTaskState state{};
  state.target_id = 9;
  world_fx::WorldFx fx;
  ASSERT_TRUE(acquire(store, GUN_TURRET_ID, state, fx).has_value());
  EXPECT_EQ(state.countdown_active, 1);
  EXPECT_EQ(state.target_id, 9u) << "with nothing scored the old target stays";
}

}  // namespace
}  // namespace qel_game::intro2_gun_turret::task_test
