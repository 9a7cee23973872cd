// The host's power-up spawner: its timer, its free spot and its table.
#include "qel_game/network_play/power_up_spawner.hpp"

#include <gtest/gtest.h>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/network_world.hpp"

namespace qel_game::network_play::power_up_spawner_test {
namespace {

using testkit::network_world::LevelWorld;

// A generator state whose draws place the power-up at (x, z) from the given
// row, found by stepping the first release's generator.
std::uint32_t state_for_row(std::size_t row) {
  for (std::uint32_t seed = 1;; ++seed) {
    qel_formats::world_random::WorldRandom r{seed};
    r.next();
    r.next();
    if ((r.next() >> 16) % POWER_UP_ROWS.size() == row) return seed;
  }
}

std::uint32_t spot_x(std::uint32_t seed) {
  qel_formats::world_random::WorldRandom r{seed};
  return (r.next() >> 12) & 0xFFF0;
}

std::size_t power_ups(const entity::EntityManager& m) {
  return static_cast<std::size_t>(
      std::ranges::count_if(m.entities(), [](const entity::Entity& e) { return e.entity_type == POWER_UP_TYPE; }));
}

struct Spawner {
  LevelWorld world;
  world_fx::WorldFx fx;
  std::uint32_t timer = 0;
  void run(std::uint32_t elapsed) {
    advance_power_up_spawner(world.entities, fx, world.terrain, timer, elapsed, 0);
  }
  void add(std::uint32_t type, float x, float z) {
    entity::Entity e = entity::Entity::unresolved_port_entity(world.entities.next_entity_id++, 5, type, type);
    e.position = {x, 0.0f, z};
    world.entities.append_live_entity(e);
  }
};

TEST(PowerUpSpawner, TheTimer) {
  struct Case {
    std::uint32_t timer, elapsed, after;
    bool tried;
  };
  constexpr Case cases[] = {{30000, 20000, 10000, false}, {30000, 40000, 1000000, true}, {0, 20000, 1000000, true}};
  for (const Case& c : cases) {
    Spawner s;
    s.timer = c.timer;
    const std::uint32_t before = s.fx.random.state;
    s.run(c.elapsed);
    EXPECT_EQ(s.timer, c.after) << c.timer << " " << c.elapsed;
    EXPECT_EQ(s.fx.random.state != before, c.tried) << c.timer << " " << c.elapsed;
  }
}

TEST(PowerUpSpawner, ThirtyTwoPowerUpsAreEnough) {
  Spawner s;
  for (int i = 0; i < 32; ++i) s.add(POWER_UP_TYPE, 8.0f * static_cast<float>(i % 30), 100.0f);
  s.timer = 5;
  s.run(20000);
  EXPECT_EQ(s.timer, 5u);
  EXPECT_EQ(power_ups(s.world.entities), 32u);
}

TEST(PowerUpSpawner, ARowOnePowerUpOnAFreeSpot) {
  Spawner s;
  s.fx.random.state = state_for_row(1);
  s.run(20000);
  ASSERT_EQ(power_ups(s.world.entities), 1u);
  const entity::Entity& p = s.world.entities.entities().back();
  EXPECT_EQ(p.power_up_kind, 0x139u);
  EXPECT_FLOAT_EQ(p.position[0], static_cast<float>(spot_x(state_for_row(1))) / 256.0f);

  // A spot 7.9 units from an entity is taken for that second.
  Spawner near;
  near.fx.random.state = state_for_row(1);
  const float x = static_cast<float>(spot_x(near.fx.random.state)) / 256.0f;
  qel_formats::world_random::WorldRandom r{near.fx.random.state};
  r.next();
  const float z = static_cast<float>((r.next() >> 12) & 0xFFF0) / 256.0f;
  near.add(12, x + 7.9f * 0.70710678f, z + 7.9f * 0.70710678f);
  near.run(20000);
  EXPECT_EQ(power_ups(near.world.entities), 0u);
  EXPECT_EQ(near.timer, 1000000u);
}

// Half the world away on both axes is as far as an entity can be: the spot
// stays free.
TEST(PowerUpSpawner, AnEntityHalfTheWorldAwayOnBothAxesLeavesTheSpotFree) {
  Spawner s;
  s.fx.random.state = state_for_row(1);
  qel_formats::world_random::WorldRandom r{s.fx.random.state};
  const std::uint32_t x = (r.next() >> 12) & 0xFFF0;
  const std::uint32_t z = (r.next() >> 12) & 0xFFF0;
  s.add(12, static_cast<float>(x ^ 0x8000) / 256.0f, static_cast<float>(z ^ 0x8000) / 256.0f);
  s.run(20000);
  EXPECT_EQ(power_ups(s.world.entities), 1u);
}

TEST(PowerUpSpawner, RowsOfOneAmountDrawNoAmount) {
  for (const std::size_t row : {1u, 2u, 3u}) {
    Spawner s;
    s.fx.random.state = state_for_row(row);
    qel_formats::world_random::WorldRandom r{s.fx.random.state};
    // The spawner's three draws, then the power-up's publication draws its kind.
    for (int i = 0; i < 4; ++i) r.next();
    s.run(20000);
    EXPECT_EQ(s.fx.random.state, r.state) << row;
  }
}

}  // namespace
}  // namespace qel_game::network_play::power_up_spawner_test
