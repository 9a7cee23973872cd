// The possession's frame: one `advance_possession` with the possessed body
// driven by the craft's channels, in a level of 1,000 entities with the body
// last (budget 2 µs a call, no heap allocation).

#include <benchmark/benchmark.h>

#include <cstdint>

#include "allocation_count.hpp"
#include "testkit/possession_world.hpp"
#include "bench_main.hpp"

namespace possession_bench {

namespace {

void BM_AdvancePossession(benchmark::State& state) {
  testkit::PossessionWorld w;
  w.level.manager.remove_live_entity_ids(std::vector<std::uint32_t>{testkit::PossessionWorld::BODY});
  for (std::uint32_t id = 100; id < 1098; ++id) w.level.add_actor(id, 20).position = {20.0f, 1.0f, 20.0f};
  auto& body = w.level.add_actor(testkit::PossessionWorld::BODY, 17);
  body.position = {50.0f, 2.0f, 40.0f};
  body.sub_j_runtime =
      qel_game::entity::RetailOptional<qel_game::sub_j_attachment::SubJAttachmentRuntime>::known(std::nullopt);
  body.active_model = testkit::PossessionWorld::MODEL;
  body.state_flags = {0, 0xFFFF'FFFFu};
  w.drivable();
  w.channels.thrust = 1;
  w.channels.absolute_tag = 2;
  w.channels.steering_words = {2000, 0};
  w.frame();  // the first frame's lines are said once
  qel_game::entity::Entity& driven = w.body();
  const auto start = driven.position;
  const std::uint64_t before = bench::allocations.load();
  for (auto _ : state) {
    // Keep the possession running, and the body near its start, for as long as the benchmark does.
    w.scheduler.possession->time_left_ms = qel_game::possession::live::POSSESSION_TIME_MS;
    driven.position = start;
    auto possessed = w.frame();
    benchmark::DoNotOptimize(possessed);
  }
  const double calls = static_cast<double>(state.iterations());
  state.counters["allocations_per_call"] =
      benchmark::Counter(static_cast<double>(bench::allocations.load() - before) / calls);
  state.counters["budget_ns"] = 2000;
}
BENCHMARK(BM_AdvancePossession);

}  // namespace

}  // namespace possession_bench

QEL_BENCHMARK_MAIN();
