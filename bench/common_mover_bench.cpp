// The common mover's cost. One frame machine frame with an idle caller (it
// answers every action at once with the actor's state unchanged), for the
// longest frame a component set gives: the K/L ground mover's ten actions
// (prelude, Sub-D, post-Sub-D writes, H, K and L, the surface sample and
// Sub-C, Sub-A, Sub-B; no set reaches the fourteen steps of the frame order,
// since a flyer's corrections exclude the ground tail), against 0.2 µs. Then
// `run_intro2_common_mover` and the people's frame over 1,000 actors each,
// with the classifier caches warm, against 0.4 µs per actor-frame. Every
// benchmark reports the heap allocations it made per frame (counted by
// replacing the global allocation functions in this program), which must be 0.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include "qel_formats/world_random.hpp"
#include "qel_game/families/common/common_mover/actor_abdi.hpp"
#include "qel_game/families/common/common_mover/frame_machine.hpp"
#include "qel_game/families/common/intro2_common_mover.hpp"
#include "testkit/kl_walker.hpp"
#include "allocation_count.hpp"
#include "bench_main.hpp"

namespace common_mover_bench {


namespace {

namespace fm = qel_game::common_mover::frame_machine;
namespace abdi = qel_game::common_mover::actor_abdi;
using qel_formats::world_random::WorldRandom;

constexpr std::int32_t HALF_Q31 = 1 << 30;
constexpr std::size_t ACTORS = 1000;

fm::CommonMoverFrameRequest ground_mover_request() {
  fm::CommonMoverFrameRequest r;
  r.sub_b_descriptor = qel_game::entity_collision_state::SubBLateralDescriptor{5243, 2622};
  r.sub_a_descriptor = qel_game::entity_collision_state::SubAPropulsionDescriptor{5243, -2622, 300};
  r.steering_divisor_raw = 64;
  r.couple_yaw_into_roll_raw = false;
  r.sub_c_descriptor = {.base_clearance_raw = 64, .lift_range_raw = 128, .strength_raw = 0x100000,
                        .near_boost_range_raw = 32, .damping_range_raw = 64};
  r.sub_c_offset_sample_point = false;
  r.elapsed_micros = 20000;
  r.topology = {.sub_a = true, .sub_b = true, .sub_c = true, .sub_d = true, .sub_e = true, .sub_h = true,
                .sub_k = true, .sub_l = true};
  r.snapshot.sub_k_runtime_present = 1;
  r.snapshot.sub_a_state = 0;
  r.snapshot.sub_a_target_speed_raw = 300;
  r.snapshot.sub_a_gain_raw = 100;
  r.snapshot.support_axis_q31 = {0, HALF_Q31, 0};
  r.snapshot.lateral_axis_q31 = {HALF_Q31, 0, 0};
  r.snapshot.drive_axis_q31 = {0, 0, HALF_Q31};
  r.tracked_target = fm::CommonMoverTrackedTarget{{.target_position_raw = {2000, 0, 3000}, .direction = 1}, {}};
  return r;
}

// The idle caller's answer to each action.
fm::CommonMoverFrameResult idle_answer(const fm::CommonMoverFrameAction& action, const fm::CommonMoverFrameSnapshot& s) {
  using P = fm::CommonMoverFrameCommitPhase;
  switch (action.index()) {
    case 0: return fm::result::CommitResult{P::TargetPrelude, s};
    case 1: return fm::result::SubDResult{-32, s};
    case 2: return fm::result::CommitResult{P::PostSubDWrites, s};
    case 6: return fm::result::ComponentResult{std::get<fm::action::InvokeComponent>(action).phase, s};
    case 7: return fm::result::SubCSurfaceSample{0};
    case 8: return fm::result::CommitResult{P::SubC, s};
    case 9: return fm::result::CommitResult{P::SubA, s};
    default: return fm::result::CommitResult{P::SubB, s};
  }
}

void BM_FrameMachineLongestFrame(benchmark::State& state) {
  const fm::CommonMoverFrameRequest request = ground_mover_request();
  WorldRandom random{1};
  std::uint64_t actions = 0, frames = 0;
  const std::uint64_t before = bench::allocations.load();
  for (auto _ : state) {
    auto machine = fm::CommonMoverFrameMachine::start(request, fm::TargetPreludeRandom::reference(random));
    // The awaited action read in place, as the game's callers do.
    while (const fm::CommonMoverFrameAction* action = machine->awaited_action()) {
      ++actions;
      (void)machine->resume(idle_answer(*action, machine->snapshot()));
    }
    benchmark::DoNotOptimize(machine);
    ++frames;
  }
  state.counters["actions_per_frame"] = frames == 0 ? 0.0 : static_cast<double>(actions) / frames;
  // Seconds per frame (printed with its SI prefix: 691n is 691 ns).
  state.counters["per_frame"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["target"] = 200e-9;
  state.counters["allocations_per_frame"] =
      frames == 0 ? 0.0 : static_cast<double>(bench::allocations.load() - before) / frames;
}
BENCHMARK(BM_FrameMachineLongestFrame);

// A walker's frame context over the level's one terrain and its type's one
// metadata, as every actor of a level shares them.
qel_game::intro2_common_mover::Intro2CommonMoverContext level_context(
    testkit::KlWalker& w, const qel_formats::terrain::TerrainGrid& terrain,
    const qel_game::entity_collision_state::EntityTypeRuntimeMetadata& type) {
  const auto own = w.context();
  return {.wave_clock = own.wave_clock,
          .lookup = own.lookup,
          .metadata = type,
          .terrain = terrain,
          .sub_d_runtime = own.sub_d_runtime,
          .sub_d_owner = own.sub_d_owner,
          .kl_components = own.kl_components,
          .target = own.target,
          .elapsed_micros = own.elapsed_micros,
          .sub_d_time_micros = own.sub_d_time_micros,
          .topology = own.topology,
          .restricted_dispatch = own.restricted_dispatch,
          .cues_allowed = own.cues_allowed};
}

void BM_Intro2CommonMover1000(benchmark::State& state) {
  std::vector<testkit::KlWalker> walkers;
  walkers.reserve(ACTORS);
  for (std::size_t i = 0; i < ACTORS; ++i) {
    walkers.emplace_back(testkit::CLASSIFYING_STEERING);
    walkers.back().entity.position.set(0, 16.0f + static_cast<float>(i % 200));
    walkers.back().entity.position.set(2, 16.0f + static_cast<float>(i / 200) * 40.0f);
  }
  // One level: its terrain and the type's metadata serve every walker.
  const qel_formats::terrain::TerrainGrid terrain = walkers.front().terrain;
  const auto type = walkers.front().metadata;
  std::vector<qel_game::intro2_common_mover::Intro2CommonMoverContext> contexts;
  contexts.reserve(ACTORS);
  std::vector<std::pair<qel_game::entity::Entity, qel_game::wander_near_location::WanderNearPrivateState>> start;
  start.reserve(ACTORS);
  for (auto& w : walkers) {
    w.terrain = {};
    contexts.push_back(level_context(w, terrain, type));
    start.emplace_back(w.entity, w.target);
  }
  WorldRandom random{1};
  for (std::size_t i = 0; i < ACTORS; ++i) {
    (void)run_intro2_common_mover(walkers[i].entity, contexts[i], random);  // warms the caches
  }
  std::uint64_t frames = 0;
  const std::uint64_t before = bench::allocations.load();
  for (auto _ : state) {
    for (std::size_t i = 0; i < ACTORS; ++i) {
      benchmark::DoNotOptimize(run_intro2_common_mover(walkers[i].entity, contexts[i], random));
    }
    frames += ACTORS;
    state.PauseTiming();
    for (std::size_t i = 0; i < ACTORS; ++i) {  // back to the start, caches kept warm
      walkers[i].entity = start[i].first;
      walkers[i].target = start[i].second;
    }
    state.ResumeTiming();
  }
  state.counters["per_actor_frame"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["target"] = 400e-9;
  state.counters["allocations_per_frame"] =
      frames == 0 ? 0.0 : static_cast<double>(bench::allocations.load() - before) / static_cast<double>(frames);
}
BENCHMARK(BM_Intro2CommonMover1000);

void BM_PeoplesFrame1000(benchmark::State& state) {
  qel_game::entity_collision_state::EntityTypeRuntimeMetadata type;
  type.topology = qel_game::entity_collision_state::RetailRuntimeValue<
      qel_game::entity_collision_state::CommonMoverComponentTopology>::known(
      {.sub_a = true, .sub_b = true, .sub_d = true, .sub_i = true});
  type.propulsion = testkit::present(qel_game::entity_collision_state::SubAPropulsionDescriptor{5243, -2622, 256});
  type.lateral_correction = testkit::present(qel_game::entity_collision_state::SubBLateralDescriptor{5243, 2622});
  type.steering = testkit::present(qel_game::entity_collision_state::SubDSteeringDescriptor{
      .steering_divisor_raw = 20, .forward_probe_raw = 128, .lateral_probe_raw = 64, .classifier_flags = 23});
  type.actor_animation = testkit::present(qel_game::entity_collision_state::ActorAnimationDescriptor{1, 2, 3, 4, 5});
  const abdi::ActorAbdiTopology topology = *abdi::ActorAbdiTopology::from_metadata(9, type);
  const auto terrain = testkit::terrain_grid(testkit::flat_terrain(10, -2000));

  std::vector<abdi::ActorAbdiFrameState> people(ACTORS);
  std::vector<abdi::ActorAbdiFrameInput> inputs;
  inputs.reserve(ACTORS);
  for (std::size_t i = 0; i < ACTORS; ++i) {
    people[i].sub_a_runtime = {0, 256, 1, 100};
    people[i].actor_animation.descriptor = {1, 0, 2, 0, 3, 0, 4, 5};
    people[i].sub_d_frame_owner.cache.origin.kind =
        qel_game::common_mover::sub_d::GenericSubDClassifierOrigin::Kind::Type8FirstQueryReset;
    const auto x = static_cast<std::int16_t>(0x1000 + 0x40 * (i % 200));
    const auto z = static_cast<std::int16_t>(0x1000 + 0x800 * (i / 200));
    inputs.push_back({.target = {.target_position_raw = {static_cast<std::int16_t>(x + 0x800), 0, z}, .direction = 1},
                      .topology = topology,
                      .terrain = terrain,
                      .position_raw = {x, 320, z},
                      .drive_axis_q31 = {0x7FFFFFFF, 0, 0},
                      .lateral_axis_q31 = {0, 0, -0x7FFFFFFF},
                      .elapsed_micros = 20000});
  }
  WorldRandom random{1};
  const auto frame = [&] {
    for (std::size_t i = 0; i < ACTORS; ++i) {
      benchmark::DoNotOptimize(abdi::advance_actor_abdi_common_mover_with_animation_policy(
          people[i], inputs[i], abdi::ActorAbdiAnimationPolicy::Neutral,
          qel_game::common_mover::target_prelude::TargetPreludeRandom::reference(random)));
    }
  };
  frame();  // warms the caches
  std::uint64_t frames = 0;
  const std::uint64_t before = bench::allocations.load();
  for (auto _ : state) {
    frame();
    frames += ACTORS;
  }
  state.counters["per_actor_frame"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["target"] = 400e-9;
  state.counters["allocations_per_frame"] =
      frames == 0 ? 0.0 : static_cast<double>(bench::allocations.load() - before) / static_cast<double>(frames);
}
BENCHMARK(BM_PeoplesFrame1000);

}  // namespace

}  // namespace common_mover_bench

QEL_BENCHMARK_MAIN();
