// The player craft's share of one gameplay frame: the input walk over a
// frame's key, mouse and wheel events with the cheat chords, then the craft's
// pass — the steering step in VTOL with self-righting, the surface frame with
// the real VTOL flight step over a level's terrain, the fuel drain and
// warnings, the static damage, radar and ripple passes, and the chase camera —
// and the primary weapon's pass, with a fresh settings file's controls and
// the fan sounding on a sound manager that renders nothing. The services of
// later systems answer at once. Budget: a twentieth of the 0.4 ms gameplay
// frame (20 µs).
//
// Beside the frame, the craft's per-call routines, each against its own
// target and with the heap allocations of further calls counted apart from
// the timing: the frame's key-hold times with the motion channels over eight
// key events (0.4 µs), a checked hit prepared and committed (0.4 µs), and the
// static-object scan with no object in reach (0.4 µs) and with one (2 µs),
// as every family scans once per actor and frame.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "allocation_count.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/player_craft/key_hold.hpp"
#include "qel_game/families/player_craft/player_hit.hpp"
#include "qel_game/families/player_craft/retail_input.hpp"
#include "qel_game/families/player_craft/static_contact.hpp"
#include "testkit/collision_program_writer.hpp"
#include "testkit/doubles/player_hit.hpp"
#include "testkit/terrain_grid.hpp"
#include "qel_game/craft/gameplay_keys.hpp"
#include "qel_game/presentation/gameplay_notifications.hpp"
#include "qel_game/main/craft_pass.hpp"
#include "qel_game/main/gameplay_input.hpp"
#include "qel_game/craft/primary_fire.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/craft/weapon_inventory.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "qel_render/config.hpp"
#include "qel_render/sound/manager.hpp"
#include "testkit/anim_sound_writer.hpp"
#include "testkit/terrain_effects_world.hpp"
#include "bench_main.hpp"

namespace player_craft_bench {

namespace {

using namespace qel_game;

constexpr double BUDGET_US = 20.0;
constexpr std::uint32_t PLAYER = 7;

struct World : testkit::TerrainEffectsWorld {
  entity::EntityManager entities;
  weapon_inventory::WeaponInventory inventory;
  player::PlayerCraft craft;
  gameplay_notifications::GameplayNotifications notifications;
  specialized_actor_task_production::SpecializedActorTaskScheduler tasks;
  PlayerStatusRecord status{.type = {}, .hull = 30000};
  qel_render::camera::Camera camera;
  player_loss::PossessionCamera possession_camera;
  craft_surface_frame::PossessionState possession;

  World() : TerrainEffectsWorld(10, 64) {
    auto player = entity::Entity::unresolved_port_entity(PLAYER, 0, 46, 46);
    player.position = {100.0f, 4.0f, 100.0f};
    player.mass = 100;
    entities.append_live_entity(player);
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

// The later systems' services, answering at once, with a hover model, the
// dust under the craft and steady controls.
class CraftServices final : public craft_pass::NeutralCraftPassServices {
 public:
  std::optional<craft_surface_frame::HoverModel> hover_model(std::uint16_t) const override {
    return craft_surface_frame::HoverModel{40, 1};
  }
  std::optional<world_fx::PlayerSurfaceProbe> surface_effect_probe(
      const entity::PlayerSurfaceEffectRequest&) const override {
    return world_fx::PlayerSurfaceProbe{.amount = 256};
  }
  craft_steering::MotionChannels motion_channels_from_frame(const HeldKeys&, const craft_pass::MotionInputRecord&,
                                                            std::uint32_t) override {
    return {.vertical_input = 1200, .thrust = 0x10000, .roll_limit = 300, .steering_words = {400, 0}};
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
  CraftServices craft_services;
  Weapon weapon;
  testkit::AnimSoundWriter writer;
  for (int slot = 0; slot < 48; ++slot) writer.sample(testkit::pcm16(std::vector<std::int16_t>(64, 1)));
  const auto table = writer.table();
  const qel_formats::anim_sound::AnimSoundTable* tables[] = {&table};
  auto sound = qel_render::sound::SoundManager::from_tables(tables, 1.0f, qel_render::sound::SoundOutput::Pulled);
  if (!sound) {
    state.SkipWithError(sound.error().c_str());
    return;
  }
  world.camera.position = {100.0f, 6.0f, 104.0f};  // the fan is heard
  const qel_render::config::GameConfig settings;
  gameplay_input::GameplayInputState input;
  gameplay_input::GameplayInputContext context{.player_present = true};
  bool targetter = false;
  craft_pass::CraftPassState pass;
  chase_camera::ChaseCameraState chase;
  bool camera_reset_request = false;
  craft_pass::CraftPassWorld pass_world{.surface = {world.entities, world.cache, world.fx, world.notifications,
                                                    world.scheduler, world.tasks, world.status, world.craft},
                                        .camera = world.camera,
                                        .possession_camera = world.possession_camera,
                                        .possession = world.possession,
                                        .chase = chase,
                                        .camera_reset_request = camera_reset_request,
                                        .sound = sound->get()};
  primary_fire::PrimaryFirePass fire;
  const std::vector<Input> events = {
      down(key::RETURN),   down(key::LEFT_SHIFT),       down(key::C),           up(key::C),
      up(key::LEFT_SHIFT), {Input::MouseMotion{4, -2}}, {Input::MouseWheel{1}}, up(key::RETURN),
  };
  std::uint32_t tick = 0;
  for (auto _ : state) {
    auto frame = gameplay_input::walk_gameplay_input(input, events, {}, context, targetter, world.camera, services);
    gameplay_input::apply_fire_and_megablast(input, frame, context, services);
    gameplay_input::apply_cheat_actions(input, frame.cheat_actions, context, services);
    services.apply_input_edges(gameplay_input::wheel_transition(frame.wheel), true, false);
    const auto outcome =
        craft_pass::run_player_craft_pass(pass, pass_world,
                                          {.tick = tick,
                                           .frame_step_us = 20000,
                                           .held_keys = &input.held_keys,
                                           .wheel = frame.wheel,
                                           .sensitivity = settings.sensitivity,
                                           .absolute_mode = static_cast<std::uint8_t>(settings.absolute_mode ? 1 : 0),
                                           .joystick_mode = settings.joystick_mode,
                                           .self_righting = settings.self_righting,
                                           .active_camera = 5},
                                          craft_services);
    primary_fire::run_primary_fire(fire, {true, false}, {.in_store = true}, 20000, world.inventory, world.craft,
                                   weapon);
    benchmark::DoNotOptimize(outcome);
    if (world.craft.fuel < 1000) world.craft.fuel = 50000;
    // Keep the craft flying over the same ground, frame after frame.
    world.entities.find_entity(PLAYER)->set_motion_raw(world_fx::RawPosition{100 * 256, 4 * 256, 100 * 256}.packed(),
                                                       0);
    world.craft.movement_style = player::VTOL;
    // The particles the frames emit would fill the pool (no traversal ages
    // them here) and make every later birth a cheap refusal.
    if ((tick & 63) == 0) world.fx.clear();
    world.fx.global_sounds.clear();
    ++tick;
  }
  state.counters["budget_us"] = BUDGET_US;
  state.counters["share_of_budget"] =
      benchmark::Counter(BUDGET_US * 1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PlayerCraftFrame);

void BM_KeyHoldMotionChannels(benchmark::State& state) {
  const std::vector<FrameKeyEvent> events = {
      {key::UP, true, 1000},     {key::SPACE, true, 2000},  {key::LEFT, true, 3000},  {key::UP, false, 6000},
      {key::S, true, 7000},      {key::LEFT, false, 9000},  {key::S, false, 12000},   {key::RIGHT, true, 15000},
  };
  const HeldKeys held = {key::SPACE, key::RIGHT};
  const key_hold::FrameKeyEvents keys{events, &held, 20000};
  const retail_input::JoystickState joystick{.present = true, .stick = {0x9000, 0x7000}};
  const auto call = [&] {
    benchmark::DoNotOptimize(keys.on_time_us());
    benchmark::DoNotOptimize(craft_steering::MotionChannels::from_frame(keys, joystick, 15u << 16 | 1u << 8));
  };
  for (auto _ : state) call();
  bench::per_call_counters(state, 0.4, call);
}
BENCHMARK(BM_KeyHoldMotionChannels);

// A craft under Player Control taking a survivable checked hit.
void BM_PlayerCheckedHit(benchmark::State& state) {
  entity::EntityManager store;
  auto craft = entity::Entity::unresolved_port_entity(PLAYER, 0, 46, 46);
  craft.state_flags = {1u << 15, 0xFFFFFFFFu};
  craft.health_state = entity::RetailRuntimeValue<std::uint32_t>::known(1u << 30);
  craft.shield_state = entity::RetailRuntimeValue<std::uint32_t>::known(0);
  std::array<std::uint32_t, 14> profile{};
  for (std::size_t i = 7; i < 14; ++i) profile[i] = 256;
  craft.damage_profile = profile;
  store.append_live_entity(craft);
  store.player_id = PLAYER;
  player_hit::PlayerHullState hull{.health = 1 << 30};
  world_fx::WorldFx fx;
  player_hit::PlayerScreenState screen;
  player_hit::PlayerHitContext context{hull, fx, screen, 0, false, std::nullopt};
  testkit::FixedDyingModels models;
  testkit::RecordingHoldBodies holds;
  const player_hit::PlayerHitRequest hit{.target_id = PLAYER, .packet = {.channels = {1, 0}, .amounts_raw = {1, 0}}};
  const auto call = [&] {
    benchmark::DoNotOptimize(player_hit::apply_player_checked_damage(store, hit, context, models, holds));
  };
  for (auto _ : state) call();
  bench::per_call_counters(state, 0.4, call);
}
BENCHMARK(BM_PlayerCheckedHit);

// A body of radius 200 over flat ground: no object near, or one small
// sphere on its own cell.
void BM_StaticContactScan(benchmark::State& state) {
  const bool object = state.range(0) != 0;
  auto grid = testkit::terrain_grid(testkit::flat_terrain(0, 0));
  std::vector<qel_formats::anim_frames::AnimFrameRecord> objects(8);
  objects[3] = {{40, 40, 40, 40}, 12};
  testkit::ModelPool pool;
  const auto sphere = [](std::uint32_t radius, std::uint16_t active) {
    return testkit::collision_model(testkit::CollisionProgramWriter().sphere(radius, testkit::slot_id(0)).end().bytes(),
                                    {testkit::slots::point(0, 0, 0)}, active);
  };
  pool.models[40] = sphere(100, 100);
  pool.models[7] = sphere(200, 200);
  if (object) grid.cells[std::size_t{10} << 8 | 20] = {0, 3, 0};
  const qel_formats::models::VariableBanks variables{};
  const qel_formats::models::Mat3 basis = qel_formats::models::IDENTITY;
  const static_contact::StaticContactQuery query{grid.cells, objects, pool,         pool.models.at(7), variables,
                                                 basis,      0,       10 * 256 + 200, 0,                 20 * 256 + 127};
  const auto call = [&] { benchmark::DoNotOptimize(static_contact::scan_deepest_static_contact(query)); };
  for (auto _ : state) call();
  bench::per_call_counters(state, object ? 2.0 : 0.4, call);
}
BENCHMARK(BM_StaticContactScan)->Arg(0)->Arg(1);

}  // namespace

}  // namespace player_craft_bench

QEL_BENCHMARK_MAIN();
