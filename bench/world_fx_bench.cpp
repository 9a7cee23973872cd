#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "qel_game/world_fx/world_fx.hpp"
#include "bench_main.hpp"

namespace world_fx_bench {

namespace {

using namespace qel_game::world_fx;

constexpr std::uint64_t SPOT = RawPosition{0x4000, 0x0200, 0x6000}.packed();

SpawnRecord spark() {
  std::array<std::int32_t, 3> velocity{100, 200, 300};
  return class_spawn_record(7, velocity, 1, 5);  // list 2
}

// A level in play: `live` particles of mixed lists, a paced frame rate.
WorldFx busy_world(std::size_t live) {
  WorldFx fx;
  for (int i = 0; i < 8; ++i) fx.advance_frame_pacing(20000);
  const std::uint8_t classes[] = {14, 7, 17, 16, 4};  // lists 1 to 5
  for (std::size_t i = 0; i < live; ++i) {
    std::array<std::int32_t, 3> still{};
    SpawnRecord spawn = class_spawn_record(classes[i % 5], still, 0, 0);
    fx.materialize_particle_spawn_with_birth_context({float(i), 1.0f, 2.0f}, spawn, BirthContext::none());
  }
  for (std::size_t s = 0; s < POOL_SIZE; ++s) {
    if (fx.pool.particles[s]) fx.pool.particles[s]->age = 3.0f;
  }
  return fx;
}

// One birth and its release, with `live` particles already in the pool: the
// cost does not grow with the pool's fill.
void BM_BirthAndFree(benchmark::State& state) {
  WorldFx fx = busy_world(static_cast<std::size_t>(state.range(0)));
  const SpawnRecord spawn = spark();
  for (auto _ : state) {
    const Birth slot = fx.materialize_particle_spawn_with_birth_context({1, 2, 3}, spawn, BirthContext::none());
    fx.pool.free(*slot);
    benchmark::DoNotOptimize(fx.pool);
  }
}
BENCHMARK(BM_BirthAndFree)->Arg(0)->Arg(100)->Arg(199);

// A birth into a full pool, overwriting the oldest particle of a lower list.
void BM_BirthOverLowerPriority(benchmark::State& state) {
  const WorldFx full = busy_world(POOL_SIZE);
  WorldFx fx = full;
  std::array<std::int32_t, 3> still{};
  const SpawnRecord important = class_spawn_record(57, still, 0, 0);  // list 5
  std::size_t births = 0;
  for (auto _ : state) {
    if (!fx.materialize_particle_spawn_with_birth_context({1, 2, 3}, important, BirthContext::none())) {
      state.PauseTiming();
      fx = full;
      state.ResumeTiming();
    }
    ++births;
  }
  benchmark::DoNotOptimize(births);
}
BENCHMARK(BM_BirthOverLowerPriority);

// A busy frame's effect work: pacing, one explosion bundle, 20 scatters of
// five hit sparks, five queued sounds, then the sound collection of the
// audio pass (pending sounds moved, both lists taken, stale ones pruned).
void BM_BusyFrameEffects(benchmark::State& state) {
  const WorldFx level = busy_world(60);
  WorldFx fx = level;
  for (auto _ : state) {
    fx = level;
    const auto start = std::chrono::steady_clock::now();
    fx.advance_frame_pacing(20000);
    fx.emit_common_explosion_bundle_raw(SPOT, 200);
    for (std::uint16_t i = 0; i < 20; ++i) {
      fx.emit_direction_table_scatter_raw(SPOT + i * 300u, {.owner_tag = 1,
                                                            .owner_payload = i,
                                                            .count = 5,
                                                            .speed = 8,
                                                            .tag_present = 1,
                                                            .spread = 40,
                                                            .even_class = 7,
                                                            .odd_class = 33});
    }
    for (std::uint16_t i = 0; i < 5; ++i) fx.queue_networked_positional_sound_raw(20 + i, SPOT);
    fx.process_pending_with_birth_context(BirthContext::none());
    auto emitted = fx.take_emitted_sounds();
    auto global = fx.take_global_sounds();
    fx.garbage_collect_disposable_positional_sounds();
    benchmark::DoNotOptimize(emitted);
    benchmark::DoNotOptimize(global);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["live_after"] = static_cast<double>(fx.pool.live_count);
}
BENCHMARK(BM_BusyFrameEffects)->UseManualTime();

// A fork of a level with a full pool, queued events and sounds.
void BM_ForkFullPool(benchmark::State& state) {
  WorldFx fx = busy_world(POOL_SIZE);
  fx.set_network_sends(true);
  for (std::uint16_t i = 0; i < 8; ++i) {
    fx.queue_networked_positional_sound_raw(i, SPOT);
    fx.emit_fixed_positional_sound_raw(i, SPOT);
    fx.queue_cargo_transfer_particle(1, 2, 3, i);
  }
  for (auto _ : state) {
    WorldFx fork = fx.fork_for_main_base_abort_transaction();
    benchmark::DoNotOptimize(fork);
  }
}
BENCHMARK(BM_ForkFullPool);

// Yardstick: copying the pool's bytes with memcpy.
void BM_MemcpyPoolBytes(benchmark::State& state) {
  std::vector<unsigned char> from(sizeof(ParticlePool), 1), to(sizeof(ParticlePool));
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * from.size()));
}
BENCHMARK(BM_MemcpyPoolBytes);

}  // namespace

}  // namespace world_fx_bench

QEL_BENCHMARK_MAIN();
