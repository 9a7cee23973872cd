// One particle traversal pass of a busy frame against its share of the frame:
// 200 live particles of mixed classes (shots, shells, bombs, flares, debris,
// smoke, bubbles, weather, infecting particles, trails, blobs) over hills by
// the sea with static objects, 100 entities to hit, through the scripted
// gameplay host. Target: at most 0.1 ms, a quarter of the 0.4 ms budget of a
// whole frame (`target_us`). Beside it, the same frame with nothing to hit
// (`nothing_to_hit_us`), and so the share of the pass that finding and
// handling hits takes (`hit_share`).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

#include "testkit/traversal_world.hpp"
#include "bench_main.hpp"

namespace particle_traversal_bench {

namespace {

using qel_game::world_fx::WorldFx;
using testkit::TraversalWorld;

constexpr std::array<std::uint8_t, 40> CLASSES = {1,  2,  3,  4,  54, 5,  6,  7,  8,  16, 30, 20, 21, 34,
                                                  31, 35, 38, 42, 43, 47, 49, 55, 56, 52, 68, 57, 60, 61,
                                                  62, 80, 81, 83, 85, 87, 58, 9,  10, 59, 14, 39};

struct BusyFrame : TraversalWorld {
  WorldFx prepared;

  // `hits`: the entities and the static objects are there to be hit.
  explicit BusyFrame(bool hits = true) : TraversalWorld(4, 320) {  // ground at 0.5 under a sea at 1.25
    auto& cells = terrain().cells;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      cells[i][0] = static_cast<std::uint8_t>((i * 7 + (i >> 8) * 3) % 24);  // hills up to 2.9 units
      if (hits && i % 7 == 0) cells[i][1] = static_cast<std::uint8_t>(1 + i % 20);
    }
    for (std::uint64_t m = 4; m < 4 * 21; ++m) sphere_model(m, 120);
    sphere_model(900, 150);
    if (hits) snapshot.collision_targets.emplace();
    for (std::uint32_t id = 1; id <= 100; ++id) {
      auto target = sphere_target(id, {static_cast<float>(id * 37 % 256), 3, static_cast<float>(id * 91 % 256)});
      target.collision_model = 900;
      target.basis = {1, 0, 0, 0, 1, 0, 0, 0};
      target.basis_ninth = 1;
      if (hits) snapshot.collision_targets->push_back(target);
      snapshot.velocity_table.push_back({id, {1, 0, 1}});
      snapshot.attachment_anchors.push_back({.entity_id = id});
      follow_states[id] = {.tag = qel_game::world_fx::AttachedFollowState::FOLLOW, .owner_id = id, .admission = 1};
    }
    fx.random.state = 0x2468ACE1;
    for (std::uint32_t i = 0; i < 200; ++i) {
      const std::uint8_t particle_class = CLASSES[i % CLASSES.size()];
      const float x = static_cast<float>(i * 53 % 256) + 0.3f;
      const float z = static_cast<float>(i * 29 % 256) + 0.6f;
      const float y = particle_class == 42 || particle_class == 43 ? 0.8f : 2.0f + static_cast<float>(i % 5);
      const std::int32_t v = static_cast<std::int32_t>(i * 97 % 2000) - 1000;
      const auto slot = add(particle_class, {x, y, z}, {v, -v / 3, 600 - v / 2}, 1 + i % 100);
      auto& p = particle(slot);
      p.age = static_cast<float>(i % 20);
      if (particle_class == 83) p.owner = {1, 1 + i % 100, 1, 1 + i % 100};
    }
    // One pass first, so that the frame is one in the middle of play.
    fx.traversal_clock = {1, 0};
    pass(20000, 1);
    fx.emitted_sounds.clear();
    prepared = fx;
  }

  // One pass from the prepared frame, timed by hand in µs: the main loop
  // builds the host before the pass.
  double time_pass() {
    fx = prepared;
    entity_requests.clear();
    terrain_requests.clear();
    auto pass_host = host();
    const auto start = std::chrono::steady_clock::now();
    const auto report = fx.update_with_traversal_host(20000, 2, pass_host);
    const double took = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(report);
    return took;
  }
};

// The median of `times`, which it reorders.
double median(std::vector<double>& times) {
  std::ranges::nth_element(times, times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2));
  return times[times.size() / 2];
}

void BM_ParticleTraversalPass(benchmark::State& state) {
  BusyFrame frame;
  std::vector<double> passes;
  for (auto _ : state) {
    passes.push_back(frame.time_pass());
    state.SetIterationTime(passes.back() / 1e6);
  }
  // The same frame with nothing to hit: the hit chain's sweeps then find
  // nothing at once, and no impact is handled. Medians, against the noise of
  // a shared machine.
  BusyFrame empty(false);
  std::vector<double> empty_passes;
  for (std::size_t r = 0; r < passes.size(); ++r) empty_passes.push_back(empty.time_pass());
  const double pass_us = median(passes);
  const double empty_us = median(empty_passes);
  state.counters["live"] = static_cast<double>(frame.prepared.pool.live_count);
  state.counters["target_us"] = 100;
  state.counters["median_us"] = pass_us;
  state.counters["nothing_to_hit_us"] = empty_us;
  state.counters["hit_share"] = pass_us > 0 ? (pass_us - empty_us) / pass_us : 0;
}
BENCHMARK(BM_ParticleTraversalPass)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace particle_traversal_bench

QEL_BENCHMARK_MAIN();
