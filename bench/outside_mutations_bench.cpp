#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "testkit/scheduler_family_stubs.hpp"
#include "bench_main.hpp"

namespace outside_mutations_bench {

namespace {

namespace sched = qel_game::specialized_actor_task_production;
using enum sched::SpecializedActorTaskFamily;
using testkit::stub_owner;

constexpr std::uint32_t OWNERS = 1000;
constexpr std::uint32_t LAST = OWNERS;
constexpr std::uint32_t LEASE = 6;
constexpr std::uint64_t token(std::uint32_t id) { return std::uint64_t{LEASE} << 32 | id; }

// 1,000 owners of a mix of families; the last one drives `last`.
sched::SpecializedActorTaskScheduler thousand_owners(sched::SpecializedActorTaskOwner last) {
  constexpr sched::SpecializedActorTaskFamily MIX[] = {Intro2Type26, NativeType28,   SharedFish,      Intro2Type8,
                                                       MainBase,     RollingBoulder, Intro2GunTurret, NativeType43};
  sched::SpecializedActorTaskScheduler s;
  for (std::uint32_t id = 1; id < LAST; ++id) s.owners.push_back(stub_owner(MIX[id % 8], id, token(id)));
  s.owners.push_back(std::move(last));
  return s;
}

// Form C on the entity of the last owner: a replacement in place at the end.
void BM_ReplaceUnlessParkedOnTheLastOf1000(benchmark::State& state) {
  auto s = thousand_owners(stub_owner(SharedFish, LAST, token(LAST)));
  const auto record = *stub_owner(SharedFish, LAST, token(LAST)).get_if<SharedFish>();
  for (auto _ : state) {
    s.register_shared_fish(record);
    benchmark::DoNotOptimize(s.owners.data());
  }
  if (s.owners.size() != OWNERS) state.SkipWithError("the owner was not replaced in place");
  state.counters["target_us"] = 2.0;
}
BENCHMARK(BM_ReplaceUnlessParkedOnTheLastOf1000)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// A person's class-14 owner at its hit boundary, last of 1,000 owners.
void BM_BeginNativeType9MutationOnTheLastOf1000(benchmark::State& state) {
  testkit::StubFamilies kit;
  kit.add(Intro2Type9Class14);
  kit.add(OrdinaryType9Class14);
  std::vector<qel_game::entity::Entity> entities;
  for (std::uint32_t id = 1; id <= LAST; ++id) entities.push_back(testkit::stub_entity(id, id == LAST ? 9 : 26));
  const auto store = testkit::stub_store(LEASE, std::move(entities));
  auto s = thousand_owners(stub_owner(OrdinaryType9Class14, LAST, token(LAST)));
  bool at_boundary = true;
  for (auto _ : state) {
    const auto start = s.begin_native_type9_external_mutation(store, LAST, kit.table);
    at_boundary = at_boundary && start.kind == sched::NativeType9MutationStart::Kind::HitBoundary;
    benchmark::DoNotOptimize(start);
  }
  if (!at_boundary) state.SkipWithError("the owner was not at its boundary");
  state.counters["target_us"] = 2.0;
}
BENCHMARK(BM_BeginNativeType9MutationOnTheLastOf1000)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// A megablast: 50 deaths over 1,000 owners, each installing a dying owner in
// place of the actor's own (the same 50 again each round: the same work).
void BM_RadialDeathPublications50Over1000(benchmark::State& state) {
  auto s = thousand_owners(stub_owner(Intro2Type26, LAST, token(LAST)));
  std::vector<sched::DynamicRadialDeathPublication> deaths;
  for (std::uint32_t i = 0; i < 50; ++i) {
    const std::uint32_t id = 1 + i * 19;
    deaths.push_back(sched::death_publication::Installing<Intro2CommonDying>{
        *stub_owner(Intro2CommonDying, id).get_if<Intro2CommonDying>()});
  }
  for (auto _ : state) {
    s.register_radial_death_publications(deaths);
    benchmark::DoNotOptimize(s.owners.data());
  }
  if (s.owners.size() != OWNERS) state.SkipWithError("an owner was lost");
  state.counters["target_us"] = 100.0;
}
BENCHMARK(BM_RadialDeathPublications50Over1000)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The yardstick: one walk of the 1,000 owners for an id none of them drives.
void BM_OwnerScanForAnAbsentId(benchmark::State& state) {
  const auto s = thousand_owners(stub_owner(Intro2Type26, LAST, token(LAST)));
  for (auto _ : state) benchmark::DoNotOptimize(s.owner_index(OWNERS + 1));
}
BENCHMARK(BM_OwnerScanForAnAbsentId)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

}  // namespace outside_mutations_bench

QEL_BENCHMARK_MAIN();
