// One frame of the player craft's movement, the animation variables of a drawn
// entity, and one Sub-G flight plan: all run every frame (the variables for
// every drawn entity), so each has a budget of its own: 5 µs, 200 ns, 1 µs.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "qel_formats/terrain.hpp"
#include "qel_game/population/player_motion.hpp"
#include "qel_game/actors/sub_g_runtime.hpp"
#include "testkit/sub_g_writer.hpp"
#include "testkit/terrain_writer.hpp"
#include "bench_main.hpp"

namespace player_motion_bench {

namespace {

using namespace qel_game;
using entity::Entity;
using entity::EntityManager;

// The grid is parsed on the first call and kept for the rest of the run. Both callers ask for it
// while setting up their frame input, so the parse falls outside their timed loops and the
// reference they store stays valid.
const qel_formats::terrain::TerrainGrid& island() {
  static const qel_formats::terrain::TerrainGrid grid =
      *qel_formats::terrain::parse_terrain(testkit::terrain_section(testkit::hills_and_sea(1)).payload);
  return grid;
}

// Answers each contact phase with a default result and leaves the entities untouched, so the timed
// frame includes the calls into this interface but no contact work behind them.
class NoContacts final : public player_surface_contact::PlayerSurfaceContactFrame {
 public:
  player_surface_contact::PlayerSurfaceContactResult dispatch(entity::EntityManager&,
                                                              player_surface_contact::ContactPhase,
                                                              const player_surface_contact::WaterEntryPoint&) override {
    return {};
  }
};

// A level of 200 entities with the craft among them, the wind blowing and the
// sea waving under it.
EntityManager level_with_craft() {
  EntityManager m;
  for (std::uint32_t id = 1; id <= 200; ++id) {
    Entity e = Entity::unresolved_port_entity(id, 5, 9, 9);
    // The craft replaces the plain actor at id 100 instead of being added, which keeps ids unique
    // and puts it mid-store, with 99 entities before it and 100 after.
    if (id == 100) {
      e = Entity::unresolved_port_entity(id, 0, 46, 46);
      e.mass = 100;
      e.position = {230.0f, 2.0f, 120.0f};
    }
    m.append_live_entity(std::move(e));
  }
  // Must match the id given to the craft above and the one BM_PlayerFrame looks up.
  m.player_id = 100;
  m.environment = {.mode = entity::LevelEnvironment::OscillatingWind,
                   .air_drag = 20,
                   .wind_height_cap = 1500,
                   .current_wind = {200, 0, -100},
                   .medium_flag = 1,
                   .wave_flag = 1};
  return m;
}

void BM_PlayerFrame(benchmark::State& state) {
  EntityManager m = level_with_craft();
  NoContacts contacts;
  entity::PlayerMotionFrame f{.sea_present = 1, .terrain = island()};
  f.motion_mode = static_cast<std::uint32_t>(state.range(0));
  // The same pitch and roll words, 0x0200 and 0xFF00, are set again below as the frame's own, so
  // the earlier basis and the new frame agree on the attitude.
  f.previous_body_basis = hover::HoverBasis::from_angle_words(0x1000, 0x0200, 0xFF00);
  if (f.motion_mode == entity::HoverMode) {
    f.set_hover_drive(1.0f, 2500, 100);
  } else {
    // Any mode other than HoverMode lands here, so a further Arg would need a branch of its own to
    // get a different drive.
    f.set_vtol_drive(40000, 0x0200, 0xFF00, true);
  }
  f.elapsed_micros = 20000;
  f.pitch_word = 0x0200;
  f.roll_word = 0xFF00;
  f.whole_body_extent_raw = 40;
  std::uint32_t phase = 0;
  for (auto _ : state) {
    // The phase steps before the call, so the first frame sees 20, the next 40. It is unsigned and
    // may wrap in a long run.
    f.wave_phase = phase += 20;
    auto outcome = m.update_with_player_surface_contacts(f, false, contacts);
    benchmark::DoNotOptimize(outcome);
    // Keep the craft over the same stretch of island and sea.
    Entity& craft = *m.find_entity(100);
    // Motion carries over from frame to frame; only the position is put back, and only once x
    // leaves 200 to 250. Height and z are not checked themselves.
    if (craft.position[0] > 250.0f || craft.position[0] < 200.0f) craft.position = {230.0f, 2.0f, 120.0f};
  }
}
BENCHMARK(BM_PlayerFrame)->Arg(entity::HoverMode)->Arg(entity::VtolMode)->ArgNames({"mode"});

// A gunner: its pairs, aim pose, mover words and an animation controller.
void BM_PresentationAnimVars(benchmark::State& state) {
  Entity e = Entity::unresolved_port_entity(7, 5, 13, 13);
  e.type13_gunner = entity::Type13GunnerRecord{.tag = 1, .words = {0x00010002, 0x00030004}};
  e.aim_pose = entity::SharedAimPose{.words = {1, 2, 3, 4, 5, 6, 7}};
  e.kl_mover = entity::KlMoverRecord{std::vector<std::int16_t>(24, -3)};
  actor_animation::ActorAnimationController controller;
  controller.descriptor[6] = 12;
  e.actor_animation_runtime = entity::RetailOptional<actor_animation::ActorAnimationController>::known(controller);
  e.actor_assignment = entity::ActorAssignmentRecord{.update_flag = 1, .index = 30, .value = 9};
  std::uint16_t time = 0;
  for (auto _ : state) {
    // The 16-bit time starts at 0 and wraps from 65535 back to 0, so successive calls get
    // different times.
    auto bank = e.presentation_anim_vars(time++);
    benchmark::DoNotOptimize(bank);
  }
}
BENCHMARK(BM_PresentationAnimVars);

// A hovering flyer over the island with every oscillator running.
void BM_PlanSubGFrame(benchmark::State& state) {
  testkit::SubGSpec blueprint = {.latched_lift = 900,
                                 .lift_gain = 400,
                                 .cue_sound = 5,
                                 .lower_drive_bound = 100,
                                 .upper_drive_bound = 300,
                                 .glide_rate_limit = 40,
                                 .pitch_cap = 4000,
                                 .velocity_limit = 800,
                                 .decay = true};
  for (auto& o : blueprint.oscillators) o = {.enabled = true, .offset = 10, .amplitude = 500};
  // The blueprint is serialised and read back through read_component, so the descriptor comes from
  // the component's byte layout. All oscillators must be set before this line to be in it.
  const auto bytes = blueprint.bytes();
  sub_g_runtime::SubGFrameInput in{.terrain = island()};
  in.runtime = {.descriptor = entity::RetailRuntimeValue<entity_collision_state::SubGDescriptor>::known(
                    *entity_collision_state::read_component<entity_collision_state::SubGDescriptor>(bytes)),
                .oscillators = entity::RetailRuntimeValue<sub_g_runtime::SubGOscillatorState>::known({.rate = 64}),
                .pitch = entity::RetailRuntimeValue<std::int16_t>::known(100),
                .roll = entity::RetailRuntimeValue<std::int16_t>::known(-200),
                .hover_state = entity::RetailRuntimeValue<std::uint8_t>::known(0),
                .invert = entity::RetailRuntimeValue<bool>::known(false)};
  // At 256 raw steps to a unit, 0xE000 is 224 and 0x7000 is 112, close to where BM_PlayerFrame
  // keeps its craft.
  in.x = 0xE000;
  in.y = 1800;
  in.z = 0x7000;
  in.velocity = {300, -20, 100};
  // Repeats x and z of the velocity above, shifted into the upper 16 bits; change the two
  // together.
  in.horizontal_velocity = {300 << 16, 100 << 16};
  in.half_height = 80;
  in.mass = 60;
  in.axis = hover::HoverBasis::from_angle_words(0x1000, 0x100, 0).up;
  in.elapsed_micros = 20000;
  in.thrust = 300;
  in.drive_target = 1500;
  in.ground_effect = 1;
  in.righting_mode = 3;
  for (auto _ : state) {
    // Nothing from the plan is copied back into the input, so the wave phase is all this loop
    // changes between iterations.
    in.wave_phase += 20;
    auto plan = sub_g_runtime::plan_sub_g_frame_with_prefix(in, 0);
    benchmark::DoNotOptimize(plan);
  }
}
BENCHMARK(BM_PlanSubGFrame);

}  // namespace

}  // namespace player_motion_bench

QEL_BENCHMARK_MAIN();
