// The Main Base's frame. A live base ticked through its owner once per frame
// (the checks, the timing step, the task time, the under-attack callback, the
// ground snap and the motion commit): target 0.4 µs per tick with no heap
// allocation once running. A progressive death's stage frame over a model of
// 64 effect points, every point firing: target 30 µs.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "qel_game/families/main_base_runtime/live.hpp"
#include "testkit/main_base_world.hpp"
#include "allocation_count.hpp"
#include "bench_main.hpp"

namespace main_base_bench {

namespace {

namespace live = qel_game::main_base_runtime::live;
using qel_game::actor_task_dispatcher::ActorTaskRuntime;
using qel_game::actor_task_owner::ActorTaskSlot;

void BM_MainBaseLiveTick(benchmark::State& state) {
  testkit::MainBaseWorld w;
  std::optional<live::MainBaseOwner> owner = live::adopt(w.manager, w.id);
  if (!owner) {
    state.SkipWithError("the base was not adopted");
    return;
  }
  std::uint32_t tick = 300;
  std::uint64_t ticked = 0;
  const auto one = [&] {
    live::MainBaseTick result = live::tick_main_base_owner(w.manager, *owner, w.frame(tick++));
    if (result.owner) owner = std::move(*result.owner);
    ticked += result.code == live::MainBaseTickCode::Ticked ? 1 : 0;
  };
  one();
  const std::uint64_t before = bench::allocations.load();
  std::uint64_t frames = 0;
  for (auto _ : state) {
    one();
    ++frames;
  }
  state.counters["per_tick"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["target"] = 400e-9;
  state.counters["ticked_share"] = frames == 0 ? 0.0 : static_cast<double>(ticked) / static_cast<double>(frames);
  state.counters["allocations_per_tick"] =
      frames == 0 ? 0.0 : static_cast<double>(bench::allocations.load() - before) / static_cast<double>(frames);
}
BENCHMARK(BM_MainBaseLiveTick);

void BM_MainBaseStageFrame64Points(benchmark::State& state) {
  testkit::MainBaseWorld w(64);
  const auto task = *w.base().actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  std::uint64_t points = 0;
  for (auto _ : state) {
    // The last stage before the end: every point fires.
    w.base().base_factory_progression.clock_micros = 3'050'001;
    w.base().actor_tasks.begin_exact_visit_with(ActorTaskSlot::Primary, task, [](ActorTaskRuntime&) {});
    live::MainBaseTick result;
    auto called = live::run_callback(w.manager, w.id, task, w.frame(1000), 100'000, false, result);
    w.base().actor_tasks.finish_exact_visit(task);
    if (!called) {
      state.SkipWithError("the stage frame failed");
      return;
    }
    points += result.explosion_records.size();
    state.PauseTiming();
    w.effects = qel_game::world_fx::WorldFx{};
    state.ResumeTiming();
  }
  state.counters["per_frame"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["target"] = 30e-6;
  state.counters["points_per_frame"] =
      state.iterations() == 0 ? 0.0 : static_cast<double>(points) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_MainBaseStageFrame64Points);

}  // namespace

}  // namespace main_base_bench

QEL_BENCHMARK_MAIN();
