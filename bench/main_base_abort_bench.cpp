// The scheduler's fork: the paused scene's redraw forks the live scheduler
// every frame, so one fork of a full level's owners must stay well inside a
// gameplay frame (0.4 ms); the target is a quarter of it.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "testkit/scheduler_family_stubs.hpp"
#include "bench_main.hpp"

namespace main_base_abort_bench {

namespace {

namespace sched = qel_game::specialized_actor_task_production;
using enum sched::SpecializedActorTaskFamily;
using testkit::stub_owner;

constexpr std::uint32_t OWNERS = 1000;
constexpr std::uint64_t token(std::uint32_t id) { return std::uint64_t{6} << 32 | id; }

// 1,000 owners of a mix of families, every twentieth parked behind a contact
// prefix and every fiftieth a delivered person's (both held on the heap).
sched::SpecializedActorTaskScheduler thousand_owners() {
  constexpr sched::SpecializedActorTaskFamily MIX[] = {Intro2Type26,    NativeType28,       SharedFish,
                                                       Intro2Type8,     MainBase,           RollingBoulder,
                                                       Intro2GunTurret, OrdinaryType9Wander};
  sched::SpecializedActorTaskScheduler s;
  for (std::uint32_t id = 1; id <= OWNERS; ++id) {
    auto owner = stub_owner(MIX[id % 8], id, token(id));
    if (id % 50 == 0) {
      owner = sched::SpecializedActorTaskOwner::delivered_type9_contact(stub_owner(OrdinaryType9Wander, id, token(id)),
                                                                        token(id), id);
    } else if (id % 20 == 0) {
      owner = sched::SpecializedActorTaskOwner::native_contact_prefix(stub_owner(NativeType38Family, id, token(id)),
                                                                      token(id), id);
    }
    s.owners.push_back(std::move(owner));
  }
  s.reported_hive_diagnostics = {"hive 1 diagnostic", "hive 2 diagnostic"};
  return s;
}

void BM_ForkSchedulerOf1000Owners(benchmark::State& state) {
  const auto live = thousand_owners();
  for (auto _ : state) {
    auto fork = live.fork_for_main_base_abort_transaction();
    benchmark::DoNotOptimize(fork.owners.data());
  }
  if (!(live.fork_for_main_base_abort_transaction().owners == live.owners)) state.SkipWithError("the fork differs");
  state.counters["target_us"] = 100.0;
}
BENCHMARK(BM_ForkSchedulerOf1000Owners)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The yardstick: copying the owner vector's bytes alone.
void BM_CopyBytesOf1000Owners(benchmark::State& state) {
  const auto live = thousand_owners();
  const std::size_t bytes = live.owners.size() * sizeof(sched::SpecializedActorTaskOwner);
  std::vector<unsigned char> out(bytes);
  for (auto _ : state) {
    std::memcpy(out.data(), live.owners.data(), bytes);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_CopyBytesOf1000Owners)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

}  // namespace main_base_abort_bench

QEL_BENCHMARK_MAIN();
