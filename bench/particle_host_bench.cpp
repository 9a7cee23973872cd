// A frame of play against the particle host over the world: 200 live
// particles over a store of 1,000 entities that particles can hit, 50 of the
// particles blob shots that hit an entity this frame, the rest smoke, sparks
// and shots in flight. Timed: building the host with its snapshot of the store,
// then the traversal pass with every hit answered by the world's handlers
// (`host_build_us` is the first part).
// Target: at most 0.1 ms, a quarter of the 0.4 ms budget of a whole frame
// (`target_us`). The entities stand still, so the host keeps their spheres
// from the frame before; `all_turned_us` is the frame in which every entity
// has turned since. Beside it, the same frame
// whose hits answer with all the lists rebuilt (`rebuilt_lists_us`), what
// each answer would cost if it read the whole store again.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

#include "qel_game/hits/playing_hits/particle_world.hpp"
#include "testkit/hit_world.hpp"
#include "bench_main.hpp"

namespace particle_host_bench {

namespace {

namespace ph = qel_game::playing_hits;
using qel_game::world_fx::WorldFx;

constexpr std::uint32_t ENTITIES = 1000;
constexpr std::uint32_t HITS = 50;
constexpr std::uint32_t PARTICLES = 200;
constexpr std::array<std::uint8_t, 6> FLYING = {1, 3, 5, 7, 30, 38};

// Answers every hit with all three lists read from the store again.
class RebuildingHandler {
 public:
  RebuildingHandler(ph::PlayingHitWorld& world, ph::PlayingEntityHandler inner) : w_(&world), inner_(inner) {}
  qel_game::playing_particle_host::ParticleEntityAnswer operator()(
      qel_game::resource_cache::ResourceCache& cache, qel_game::static_damage::StaticDamageScheduler& scheduler,
      WorldFx& fx, const qel_game::playing_particle_host::ParticleEntityRequest& request) {
    auto answer = inner_(cache, scheduler, fx, request);
    if (auto* impact = std::get_if<qel_game::playing_particle_host::ImpactAnswer>(&answer)) {
      impact->refresh = w_->book.full(w_->store, cache);
    }
    return answer;
  }

 private:
  ph::PlayingHitWorld* w_;
  ph::PlayingEntityHandler inner_;
};

struct BusyWorld : testkit::HitWorld {
  WorldFx prepared;
  std::size_t hits = 0;

  BusyWorld() : HitWorld(60, 4, 320) {
    for (std::uint32_t id = 1; id <= ENTITIES; ++id) {
      auto e = body(id, {static_cast<float>(id % 40) * 6.0f + 5.0f, 3.0f, static_cast<float>(id / 40) * 9.0f + 5.0f});
      e.velocity = {1, 0, 1};
      store.append_live_entity(e);
    }
    fx.random.state = 0x2468ACE1;
    fx.traversal_clock = {1, 1};
    for (std::uint32_t i = 0; i < PARTICLES; ++i) {
      if (i < HITS) {
        // A blob shot at an entity's centre, from another one.
        const auto& target = store.entities()[i * 19 % ENTITIES];
        add(52, target.position, {}, 1 + (i * 19 + 1) % ENTITIES);
        continue;
      }
      // Higher than anything to hit.
      const float x = static_cast<float>(i * 53 % 256) + 0.3f;
      const float z = static_cast<float>(i * 29 % 256) + 0.6f;
      const std::int32_t v = static_cast<std::int32_t>(i * 97 % 400) - 200;
      add(FLYING[i % FLYING.size()], {x, 30.0f + static_cast<float>(i % 7), z}, {v, 0, -v}, 1 + i % ENTITIES);
    }
    prepared = fx;
  }

  double host_us = 0;  // of the last pass, building the host

  template <class Host>
  double timed_pass(Host make_host) {
    fx = prepared;
    const auto start = std::chrono::steady_clock::now();
    auto host = make_host();
    const auto built = std::chrono::steady_clock::now();
    const auto report = fx.update_with_traversal_host(20000, 2, host);
    const auto end = std::chrono::steady_clock::now();
    host_us = std::chrono::duration<double, std::micro>(built - start).count();
    hits = report.entity_impacts.size();
    benchmark::DoNotOptimize(report);
    return std::chrono::duration<double, std::micro>(end - start).count();
  }
  double time_pass() {
    return timed_pass([&] { return ph::make_playing_particle_host(world, cache, scheduler, publisher, wind); });
  }
  double time_turned_pass() {
    for (qel_game::entity::Entity& e : store.entities()) e.heading += 0.01f;
    return time_pass();
  }
  double time_rebuilding_pass() {
    return timed_pass([&] {
      return qel_game::playing_particle_host::PlayingParticleHost(
          cache, scheduler, RebuildingHandler(world, ph::PlayingEntityHandler(world)), ph::PlayingTerrainHandler(world),
          book.full(store, cache), publisher, wind);
    });
  }
};

double median(std::vector<double>& times) {
  std::ranges::nth_element(times, times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2));
  return times[times.size() / 2];
}

void BM_ParticleHostFrame(benchmark::State& state) {
  BusyWorld world;
  std::vector<double> passes;
  std::vector<double> hosts;
  for (auto _ : state) {
    passes.push_back(world.time_pass());
    hosts.push_back(world.host_us);
    state.SetIterationTime(passes.back() / 1e6);
  }
  const std::size_t hits = world.hits;
  std::vector<double> turned;
  std::vector<double> rebuilding;
  for (std::size_t r = 0; r < std::min<std::size_t>(passes.size(), 200); ++r) {
    turned.push_back(world.time_turned_pass());
    rebuilding.push_back(world.time_rebuilding_pass());
  }
  state.counters["entities"] = ENTITIES;
  state.counters["live"] = static_cast<double>(world.prepared.pool.live_count);
  state.counters["hits"] = static_cast<double>(hits);
  state.counters["target_us"] = 100;
  state.counters["median_us"] = median(passes);
  state.counters["host_build_us"] = median(hosts);
  state.counters["all_turned_us"] = median(turned);
  state.counters["rebuilt_lists_us"] = median(rebuilding);
}
BENCHMARK(BM_ParticleHostFrame)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace particle_host_bench

QEL_BENCHMARK_MAIN();
