// The player craft's share of one gameplay frame: the input walk over a
// frame's key, mouse and wheel events with the cheat chords, the steering
// step in VTOL with self-righting, the fuel drain and warnings, the free-fly
// camera's move and the primary weapon's pass. Budget: a twentieth of the
// 0.4 ms gameplay frame (20 µs). The chase camera's own update has its budget
// in the presentation benchmark.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "qel_game/entity_manager.hpp"
#include "qel_game/gameplay_keys.hpp"
#include "qel_game/gameplay_notifications.hpp"
#include "qel_game/main/craft_steering.hpp"
#include "qel_game/main/craft_surface_frame.hpp"
#include "qel_game/main/gameplay_camera.hpp"
#include "qel_game/main/gameplay_input.hpp"
#include "qel_game/main/primary_fire.hpp"
#include "qel_game/weapon_inventory.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace {

using namespace qel_game;

constexpr double BUDGET_US = 20.0;
constexpr std::uint32_t PLAYER = 7;

struct World {
  entity::EntityManager entities;
  weapon_inventory::WeaponInventory inventory;
  player::PlayerCraft craft;
  gameplay_notifications::GameplayNotifications notifications;
  world_fx::WorldFx fx;

  World() {
    entities.append_live_entity(entity::Entity::unresolved_port_entity(PLAYER, 0, 46, 46));
    entities.player_id = PLAYER;
    for (std::size_t s = 0; s < 4; ++s) inventory.slots[s] = {static_cast<std::uint32_t>(3 + s), 1000, {}};
  }
};

// The player services over the real key transitions, input edges and toggle.
class Services final : public gameplay_input::GameplayInputServices {
 public:
  explicit Services(World& world) : w_(world) {}
  GameplayKeyTransition key_transition(HeldKeys& held, std::uint32_t key, bool pressed) override {
    return gameplay_key_transition(held, key, pressed);
  }
  void apply_input_edges(const GameplayKeyTransition& edges, bool present, bool dead) override {
    apply_gameplay_input_edges(edges, present, dead, w_.entities, w_.inventory, w_.craft, {});
  }
  void vehicle_mode_toggle() override {
    request_vehicle_mode_toggle(w_.craft, w_.notifications, w_.fx, std::nullopt, 0);
  }
  bool craft_in_store() const override { return true; }
  bool player_id_set() const override { return true; }
  bool craft_dead() const override { return false; }
  void deploy_megablast() override {}
  std::optional<std::string> self_damage() override { return std::nullopt; }
  void all_weapons() override {}
  void apply_cheat_payload(std::uint32_t) override {}
  std::int32_t hull() const override { return 30000; }
  std::int32_t fuel() const override { return w_.craft.fuel; }
  void play_global_sound(std::uint16_t) override {}

 private:
  World& w_;
};

class NoAbsolute final : public craft_steering::AbsoluteSteering {
 public:
  std::pair<std::int32_t, std::int32_t> absolute_steering(const craft_steering::MotionChannels&, std::uint16_t,
                                                          std::uint16_t, bool) const override {
    return {0, 0};
  }
};

class Weapon final : public primary_fire::PrimaryWeaponServices {
 public:
  void reset() override {}
  bool has_profile(const weapon_inventory::WeaponSlot&) const override { return true; }
  std::uint32_t update_refused(std::uint32_t, const primary_fire::FireInputs&) override { return 0; }
  std::uint32_t update_with_profile(std::uint32_t, const primary_fire::FireInputs& in,
                                    const weapon_inventory::WeaponSlot&, bool) override {
    return in.any() ? 1 : 0;
  }
  void idle(std::uint32_t, std::uint8_t, bool) override {}
  bool commit_selected_round(weapon_inventory::WeaponInventory&) override { return false; }
  void queue_fire_sound() override {}
  void queue_refusal_sound() override {}
  std::uint32_t state_word() const override { return 0; }
};

using Input = WindowInput;
Input down(std::uint32_t k) { return {Input::KeyDown{static_cast<std::int32_t>(k)}}; }
Input up(std::uint32_t k) { return {Input::KeyUp{static_cast<std::int32_t>(k)}}; }

void BM_PlayerCraftFrame(benchmark::State& state) {
  World world;
  world.craft.movement_style = player::VTOL;
  world.craft.fuel = 50000;
  world.craft.steering_divisor = 28;
  Services services(world);
  NoAbsolute absolute;
  Weapon weapon;
  gameplay_input::GameplayInputState input;
  gameplay_input::GameplayInputContext context{.player_present = true};
  qel_render::camera::Camera camera;
  bool targetter = false;
  craft_surface_frame::CraftWarnings warnings;
  primary_fire::PrimaryFirePass fire;
  const hover::HoverBasis stored{};
  float yaw = 0.0f;
  const std::vector<Input> events = {
      down(key::RETURN),   down(key::LEFT_SHIFT),       down(key::C),           up(key::C),
      up(key::LEFT_SHIFT), {Input::MouseMotion{4, -2}}, {Input::MouseWheel{1}}, up(key::RETURN),
  };
  std::uint32_t tick = 0;
  for (auto _ : state) {
    auto frame = gameplay_input::walk_gameplay_input(input, events, {}, context, targetter, camera, services);
    gameplay_input::apply_fire_and_megablast(input, frame, context, services);
    gameplay_input::apply_cheat_actions(input, frame.cheat_actions, context, services);
    services.apply_input_edges(gameplay_input::wheel_transition(frame.wheel), true, false);
    const auto outcome = craft_steering::steer_player_craft(
        world.craft, {yaw, true, stored},
        {.frame_step_us = 20000,
         .channels = {.vertical_input = 1200, .thrust = 0x10000, .roll_limit = 300, .steering_words = {400, 0}},
         .self_righting = 8},
        absolute);
    craft_surface_frame::drain_fuel(world.craft, 3, outcome, warnings, tick, world.notifications, world.fx);
    craft_surface_frame::warn_low_hull(30000, outcome, false, warnings, tick, world.notifications, world.fx);
    gameplay_camera::move_free_fly_camera(camera, input.held_keys, 20000);
    primary_fire::run_primary_fire(fire, {true, false}, {.in_store = true}, 20000, world.inventory, world.craft,
                                   weapon);
    benchmark::DoNotOptimize(outcome);
    if (world.craft.fuel < 1000) world.craft.fuel = 50000;
    ++tick;
  }
  state.counters["budget_us"] = BUDGET_US;
  state.counters["share_of_budget"] =
      benchmark::Counter(BUDGET_US * 1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PlayerCraftFrame);

}  // namespace

BENCHMARK_MAIN();
