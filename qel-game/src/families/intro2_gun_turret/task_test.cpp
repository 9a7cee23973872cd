/*
 * Checks target acquisition through the state it leaves behind and through the entity it changes.
 * The first test runs acquire on a plain vector holding a turret and one player, varying only the
 * player's offset along x. The second runs it on a live entity manager and then searches that same
 * store, so the change has to be visible there without any further step.
 */
#include "qel_game/families/intro2_gun_turret/task.hpp"

#include <gtest/gtest.h>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/search_attack.hpp"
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
  // The two distances straddle the edge of reach. When nothing scores, the target id stays 0 and
  // the countdown starts instead.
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
  // 4000 is less than the 5119 accepted above, so it is holding this target already that puts the
  // player out of reach.
  state.target_id = 9;
  world_fx::WorldFx fx;
  ASSERT_TRUE(acquire(store, GUN_TURRET_ID, state, fx).has_value());
  EXPECT_EQ(state.countdown_active, 1);
  EXPECT_EQ(state.target_id, 9u) << "with nothing scored the old target stays";
}

TEST(GunTurretAcquire, ASearchFindsTheInfectedFormATurretTookInTheStore) {
  // Taking up its gun on an infected cell turns the turret into a bit-3
  // entity while it is stored: a search for that kind must see it at once.
  entity::EntityManager store;
  Entity turret = scene_gun_turret();
  turret.state_flags.value = 1u << 13;
  // Starts as 0x4 so that the 0x8 asserted below can only come from acquire.
  turret.capability_flags = 0x4;
  store.append_live_entity(turret);
  Entity seeker{};
  seeker.id = 20;
  seeker.state_flags = {1, 0xFFFF'FFFFu};
  // Stands 0x100, or 256 raw units, along x from 0x5800, well inside the 4096 given to the search.
  seeker.set_position_raw(0x5900 | std::uint64_t{0xE400} << 32);
  store.append_live_entity(seeker);

  GunTurretTaskState state{};
  world_fx::WorldFx fx;
  ASSERT_TRUE(acquire(store.entities(), GUN_TURRET_ID, state, fx).has_value());
  // Checked before the search, so that a missing conversion is not mistaken for a search that
  // found nothing.
  ASSERT_EQ(store.find_entity(GUN_TURRET_ID)->capability_flags, 0x8u);
  const auto found = search_attack::select_search_attack_target_in_store(store, *store.find_entity(20), 4096, 0x8);
  ASSERT_TRUE(found.has_value());
  ASSERT_TRUE(found->target.has_value());
  EXPECT_EQ(found->target->id, GUN_TURRET_ID);
}

}  // namespace
}  // namespace qel_game::intro2_gun_turret::task_test
