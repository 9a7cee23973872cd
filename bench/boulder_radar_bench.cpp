// The rolling boulder's and the portable radar's frames: one boulder rolling
// under the every-frame gate, one set-down radar whose coverage is marked
// (the frame it runs for the rest of its life), and the coverage of a radar
// of radius 32 marked and taken off again.
// Targets: a boulder's or a radar's tick ≤ 0.4 µs per actor-frame; a
// coverage at R = 32 ≤ 0.3 ms; no heap allocation per tick.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>

#include "allocation_count.hpp"
#include "bench_main.hpp"
#include "qel_game/families/portable_radar/actor.hpp"
#include "qel_game/families/rolling_boulder/live.hpp"
#include "testkit/portable_radar_world.hpp"
#include "testkit/rolling_boulder_world.hpp"

namespace boulder_radar_bench {

namespace {

namespace rb = qel_game::rolling_boulder;
namespace pr = qel_game::portable_radar;

void BM_RollingBoulderTick(benchmark::State& state) {
  testkit::RollingBoulderWorld w(1);
  std::optional<qel_game::RollingBoulderOwner> owner = w.owner();
  const auto frame = [&] {
    rb::RollingBoulderTick t = rb::tick_rolling_boulder(w.manager, *owner, {w.cache, w.random, 20'000});
    // A boulder that rolled off keeps rolling from where it is.
    if (!t.owner) {
      w.boulder().set_position_raw(0x8000 | std::uint64_t{0x200} << 16 | std::uint64_t{0x8000} << 32);
      t.owner = w.owner();
    }
    owner = std::move(t.owner);
    benchmark::DoNotOptimize(owner);
  };
  bench::per_actor_frame_counters(state, frame, 1, 0.4e-6);
}
BENCHMARK(BM_RollingBoulderTick);

void BM_PortableRadarTick(benchmark::State& state) {
  testkit::PortableRadarWorld w;
  qel_game::world_fx::WorldFx fx;
  w.radar().portable_radar->deployment_word = pr::COVERAGE_APPLIED;
  std::optional<qel_game::PortableRadarOwner> owner = w.owner();
  const auto frame = [&] {
    pr::PortableRadarTick t = pr::tick_portable_radar_owner(w.manager, *owner, {w.cache, fx, 20'000});
    // Keep it standing on its spot, so that every frame is the same frame.
    w.radar().set_position_raw(0x8080 | std::uint64_t{0x4080} << 32);
    owner = std::move(t.owner);
    benchmark::DoNotOptimize(owner);
  };
  bench::per_actor_frame_counters(state, frame, 1, 0.4e-6);
}
BENCHMARK(BM_PortableRadarTick);

void BM_CoverageAtRadius32(benchmark::State& state) {
  testkit::PortableRadarWorld w({.strength = 15, .radius = 32});
  qel_game::gameplay_radar::TerrainRadar& radar = *w.cache.terrain_radar;
  const auto inputs = *pr::radar_cell_inputs(w.cache);
  int sign = +1;
  const auto coverage = [&] {
    benchmark::DoNotOptimize(pr::mark_radar_disc(radar, inputs, 0x8080, 0x4080, sign, w.random));
    sign = -sign;
  };
  for (auto _ : state) coverage();
  bench::per_call_counters(state, 300.0, coverage);
}
BENCHMARK(BM_CoverageAtRadius32);

}  // namespace

}  // namespace boulder_radar_bench

QEL_BENCHMARK_MAIN();
