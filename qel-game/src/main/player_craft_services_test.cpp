#include "qel_game/main/player_craft_services.hpp"

#include <gtest/gtest.h>

#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::craft_pass::player_craft_services_test {
namespace {

TEST(CraftDrawHost, TheFlyingMindBallIsDrawnWithItsEightSpinningRings) {
  const player::PlayerCraft craft;
  CraftDrawHost host(craft);
  entity::EntityManager store;
  auto ball = entity::Entity::unresolved_port_entity(20, 5, 98, 98);
  ball.active_model = 7;
  ball.position = {10.0f, 2.0f, 30.0f};
  store.append_live_entity(ball);
  world_fx::WorldFx fx;
  EXPECT_TRUE(host.mind_ball(store, fx).empty());  // unbound

  possession::MindBallFlight flight{.active = true, .ball = 20, .stage = 1, .glow = 0x8000};
  std::uint32_t spin = 0;
  host.bind_mind_ball({.flight = &flight, .spin = &spin, .frame_us = 20'000});
  const auto draws = host.mind_ball(store, fx);
  ASSERT_EQ(draws.size(), 8u);
  for (const auto& d : draws) {
    EXPECT_EQ(d.model, 7u);
    EXPECT_EQ(d.position, (world_entities::Vec3f{10.0f, 2.0f, 30.0f}));
  }
  EXPECT_EQ(spin, 20'000u >> 5);  // the spin the next frame goes on from
  EXPECT_NE(draws[0].rotation, draws[1].rotation);

  flight.active = false;
  EXPECT_TRUE(host.mind_ball(store, fx).empty());
}

}  // namespace
}  // namespace qel_game::craft_pass::player_craft_services_test
