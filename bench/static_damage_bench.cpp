// The static damage scheduler's frame: 1,000 burn programs queued on as many
// objects, each giving its first batch (a particle and a sound) in the same
// frame, the heaviest frame they can make. The frame must stay within 100 µs.
// An explosion's static pass of outer radius 3500 over a landscape with an
// object on every cell must stay within 50 µs, and an exploding death in a
// store of 80 actors within 20 µs.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "qel_game/families/common/class49_terminal.hpp"
#include "qel_game/hits/intro2_radial.hpp"
#include "qel_game/world_fx/static_damage.hpp"
#include "testkit/class49_death_world.hpp"
#include "testkit/terrain_effects_world.hpp"
#include "bench_main.hpp"

namespace static_damage_bench {

namespace {

using qel_game::static_damage::StaticDamageScheduler;

void frame_counters(benchmark::State& state, double budget_us) {
  state.counters["frame_us"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e-6,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["budget_us"] = budget_us;
}

void BM_StaticDamageFrameOf1000Programs(benchmark::State& state) {
  constexpr int PROGRAMS = 1000;
  testkit::TerrainEffectsWorld world;
  StaticDamageScheduler queued;
  for (int i = 0; i < PROGRAMS; ++i) {
    const auto key = world.place(static_cast<std::uint8_t>(i % 250), static_cast<std::uint8_t>(i / 250 * 3), 5, 8);
    if (!queued.start_program(key, 0x4C9978)) state.SkipWithError("a cell was used twice");
  }
  std::size_t actions = 0;
  for (auto _ : state) {
    // A fresh copy of the queue for each frame is set-up, not the frame's work.
    state.PauseTiming();
    StaticDamageScheduler scheduler = queued;
    state.ResumeTiming();
    scheduler.begin_advance(20000);
    while (const auto batch = scheduler.next_node_batch(world.cache)) {
      actions += batch->actions.size();
      scheduler.complete_node_batch(batch->token);
    }
    benchmark::DoNotOptimize(scheduler);
  }
  if (actions != std::size_t{2} * PROGRAMS * state.iterations()) state.SkipWithError("a program gave no batch");
  frame_counters(state, 100);
  state.SetItemsProcessed(state.iterations() * PROGRAMS);
}
BENCHMARK(BM_StaticDamageFrameOf1000Programs)->Unit(benchmark::kMicrosecond);

void BM_StaticRadialPassOfOuterRadius3500(benchmark::State& state) {
  testkit::TerrainEffectsWorld world;
  for (int x = 0; x < 256; ++x) {
    for (int z = 0; z < 256; ++z) world.place(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(z), 5, 8);
  }
  const qel_game::radial_damage::RadialDamageTemplate blast{
      .inner_radius_raw = 500, .outer_radius_raw = 3500, .impulse_raw = 0, .packet = {{1, 1}, {6000, 0}}};
  const std::uint64_t centre = std::uint64_t{0x8080} | std::uint64_t{320} << 16 | std::uint64_t{0x8080} << 32;
  std::size_t damaged = 0;
  for (auto _ : state) {
    StaticDamageScheduler scheduler;
    auto outcomes = qel_game::intro2_radial::apply_static_radial_damage(world.cache, scheduler, world.fx, centre, blast);
    if (!outcomes) state.SkipWithError("the pass failed a lookup");
    damaged += outcomes ? outcomes->size() : 0;
    benchmark::DoNotOptimize(scheduler);
  }
  if (damaged == 0) state.SkipWithError("the pass damaged nothing");
  frame_counters(state, 50);
}
BENCHMARK(BM_StaticRadialPassOfOuterRadius3500)->Unit(benchmark::kMicrosecond);

void BM_ExplodingDeathInAStoreOf80(benchmark::State& state) {
  testkit::Class49DeathWorld world;
  for (std::uint32_t id = 1; id <= 79; ++id) world.actor(id, 75, 59, static_cast<std::uint8_t>(id), 40);
  world.actor(80, 74, 59);  // the class-0 actor that explodes
  world.explosion(74, 256, 1200, 3000);
  for (int x = 5; x < 16; ++x) world.place(static_cast<std::uint8_t>(x), 20, 5, 8);
  const qel_game::entity::EntityManager store = world.store;
  const std::uint32_t random = world.fx.random.state;
  bool ran = true;
  for (auto _ : state) {
    state.PauseTiming();
    world.store = store;
    world.scheduler = StaticDamageScheduler{};
    world.fx.random.state = random;
    world.fx.pool = {};
    state.ResumeTiming();
    const auto died = qel_game::class49_terminal::run_class49_standard_death(world.frame(), 80);
    ran = ran && died && *died;
  }
  if (!ran) state.SkipWithError("the death did not run");
  frame_counters(state, 20);
}
BENCHMARK(BM_ExplodingDeathInAStoreOf80)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace static_damage_bench

QEL_BENCHMARK_MAIN();
