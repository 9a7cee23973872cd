/*
 * Checks two bound services of the player craft: the draw list of a mind ball in flight and the
 * mass of the cargo in the hold. Both are first called unbound, where they answer with an empty
 * result, and then bound to locals through pointers. The tests change those locals after binding
 * and expect the next call to follow, so the services must read live state and not a copy taken at
 * bind time.
 */
#include "qel_game/main/player_craft_services.hpp"

#include <gtest/gtest.h>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/terrain_effects_world.hpp"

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
  // Flight and spin go in by address: the host advances the spin through its pointer, and clearing
  // flight.active below empties the list without another bind.
  host.bind_mind_ball({.flight = &flight, .spin = &spin, .frame_us = 20'000});
  const auto draws = host.mind_ball(store, fx);
  ASSERT_EQ(draws.size(), 8u);
  for (const auto& d : draws) {
    EXPECT_EQ(d.model, 7u);
    EXPECT_EQ(d.position, (world_entities::Vec3f{10.0f, 2.0f, 30.0f}));
  }
  // 20000 us shifted right by 5 gives 625, starting from a spin of 0.
  EXPECT_EQ(spin, 20'000u >> 5);  // the spin the next frame goes on from
  EXPECT_NE(draws[0].rotation, draws[1].rotation);

  flight.active = false;
  EXPECT_TRUE(host.mind_ball(store, fx).empty());
}

// The craft's flight weighs what its hold carries in the bound world.
TEST(PlayerCraftPassServices, TheCraftWeighsItsHold) {
  testkit::TerrainEffectsWorld base;
  entity::EntityManager store;
  gameplay_notifications::GameplayNotifications notifications;
  specialized_actor_task_production::SpecializedActorTaskScheduler tasks;
  PlayerStatusRecord status{.type = {}, .hull = 30000};
  player::PlayerCraft craft;
  craft_surface_frame::SurfaceFrameWorld world{store, base.cache, base.fx, notifications, base.scheduler, tasks,
                                               status, craft};
  auto player = entity::Entity::unresolved_port_entity(1, 0, 46, 46);
  // Two of the four slots are filled; the ids must match the cargo entities appended below, whose
  // masses are summed.
  sub_j_attachment::SubJAttachmentRuntime hold{.ids = {2, 3}, .authored_slots = 4, .capacity = 4};
  player.sub_j_runtime = entity::RetailOptional<sub_j_attachment::SubJAttachmentRuntime>::known(hold);
  store.append_live_entity(std::move(player));
  for (const auto& [id, mass] : {std::pair{2u, 120}, std::pair{3u, 90}}) {
    auto cargo = entity::Entity::unresolved_port_entity(id, 5, 5, 5);
    cargo.mass = static_cast<std::uint16_t>(mass);
    store.append_live_entity(std::move(cargo));
  }
  store.player_id = 1;

  PlayerCraftPassServices services;
  EXPECT_EQ(services.attached_cargo_mass_state(), 0);  // unbound: no world, nothing carried
  PlayerCraftPassServices::Frame bound;
  bound.world = &world;
  services.bind(bound);
  // 120 + 90 = 210.
  EXPECT_EQ(services.attached_cargo_mass_state(), 210);

  // An unresolved hold is an error and not a mass of 0, so unknown cargo can't pass for an empty
  // hold.
  store.find_entity(1)->sub_j_runtime = entity::RetailOptional<sub_j_attachment::SubJAttachmentRuntime>::unresolved();
  EXPECT_EQ(services.attached_cargo_mass_state(), std::unexpected(std::string("Player cargo mass unavailable")));
  // The hold is still unresolved here, so the 0 shows that a missing player is settled before the
  // hold is looked at.
  store.player_id.reset();  // no craft in play
  EXPECT_EQ(services.attached_cargo_mass_state(), 0);
}

}  // namespace
}  // namespace qel_game::craft_pass::player_craft_services_test
