// The static damage scheduler's frame: 1,000 burn programs queued on as many
// objects, each giving its first batch (a particle and a sound) in the same
// frame, the heaviest frame they can make. The frame must stay within 100 µs.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "qel_game/world_fx/static_damage.hpp"
#include "testkit/terrain_effects_world.hpp"

namespace {

using qel_game::static_damage::StaticDamageScheduler;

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
    StaticDamageScheduler scheduler = queued;
    scheduler.begin_advance(20000);
    while (const auto batch = scheduler.next_node_batch(world.cache)) {
      actions += batch->actions.size();
      scheduler.complete_node_batch(batch->token);
    }
    benchmark::DoNotOptimize(scheduler);
  }
  if (actions != std::size_t{2} * PROGRAMS * state.iterations()) state.SkipWithError("a program gave no batch");
  state.counters["frame_us"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e-6,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["budget_us"] = 100;
  state.SetItemsProcessed(state.iterations() * PROGRAMS);
}
BENCHMARK(BM_StaticDamageFrameOf1000Programs)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
