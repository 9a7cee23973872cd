// The staged level load of the sample's first world with a fixed step (no
// loading card): reading and installing the level, the world resource stages
// and the entity store, on a renderer that draws nothing. Target: under 60
// frame budgets (480 ms) on one core.
//
// Beside it, the wait for the level-preparation worker with a live card timer
// against the same preparation made on the calling thread: the wait may add no
// more than one card period (50 ms). The figure printed is the mean overhead.
//
// Runs on the sample installation: $QEL_SAMPLE_DIR, or build/sample as
// scripts/setup writes it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "qel_game/main/loading/entity_store.hpp"
#include "qel_game/main/loading/worker_wait.hpp"
#include "qel_game/main/loading/world_resources.hpp"
#include "qel_game/data/session.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "sample_dir.hpp"
#include "testkit/doubles/loop.hpp"
#include "testkit/stub_renderer.hpp"
#include "bench_main.hpp"

namespace level_load_bench {

namespace {

using namespace qel_game;
using namespace qel_game::loading;

struct NoFace final : CardFace {
  void show(std::uint32_t, std::uint64_t) override {}
};

void BM_StagedLoadOfTheFirstWorld(benchmark::State& state) {
  const auto dir = sample_dir();
  auto session = session::GameSession::init(dir);
  if (!session || !session->load_auxiliary_ovl(3, 1)) {
    state.SkipWithError("no sample installation: run scripts/setup or set QEL_SAMPLE_DIR");
    return;
  }
  testkit::StubRenderer renderer;
  testkit::TapeDouble tape;
  world_fx::WorldFx fx;
  WorldResources world;
  ConstructionMemory memory;
  const LoadingPurpose purpose{LoadingPurpose::FreshStart{}};
  for (auto _ : state) {
    NoFace face;
    LoadingCard card(std::nullopt, tape, face, 0);
    auto level = session::prepare_level(dir, 13, 1);
    if (!level) {
      state.SkipWithError("the sample's first world does not load");
      return;
    }
    session->install_level(std::move(*level));
    const WorldStageInputs in{13, purpose, std::nullopt, dir, 1, session->cache(), renderer, fx};
    auto arrival = run_world_stages(in, world, card);
    if (!arrival) {
      state.SkipWithError(arrival.error().c_str());
      return;
    }
    const EntityStoreInputs store_in{13, purpose, *arrival, nullptr, std::nullopt, false, session->cache(), fx, 0, 0};
    auto store = build_entity_store(store_in, memory);
    if (!store) {
      state.SkipWithError(store.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(store);
  }
}
BENCHMARK(BM_StagedLoadOfTheFirstWorld)->Unit(benchmark::kMillisecond);

void BM_WorkerWaitOverhead(benchmark::State& state) {
  const auto dir = sample_dir();
  if (!std::filesystem::exists(dir / "PRELOAD.DAT")) {
    state.SkipWithError("no sample installation: run scripts/setup or set QEL_SAMPLE_DIR");
    return;
  }
  SteadyClock clock;
  testkit::TapeDouble tape;
  double overhead_ms = 0;
  for (auto _ : state) {
    const auto direct_start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(session::prepare_level(dir, 13, 1));
    const auto direct = std::chrono::steady_clock::now() - direct_start;

    NoFace face;
    LoadingCard card(LoadingCardTimer::arm(clock), tape, face, 0);
    const auto waited_start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(
        wait_for_worker("level 13's overlay reader", card, [&dir] { return session::prepare_level(dir, 13, 1); }));
    const auto waited = std::chrono::steady_clock::now() - waited_start;
    overhead_ms += std::chrono::duration<double, std::milli>(waited - direct).count();
  }
  state.counters["overhead_ms"] = overhead_ms / static_cast<double>(state.iterations());
  state.counters["card_period_ms"] = ARMED_PERIOD_MS;
}
BENCHMARK(BM_WorkerWaitOverhead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace level_load_bench

QEL_BENCHMARK_MAIN();
