// A type-86 person's root choice in a store of 1,000, 4,000 and 16,000
// entities spread evenly over the world (one in seven offers work, one in
// eleven is a creature): the plan read from the store, through its search
// words and packed places, against the plan over a candidate built for every
// entity of the store, which is what a choice in play built before. Both give
// the same plan; the figures show what each costs a choice as the store grows.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "testkit/four_choice_person.hpp"
#include "bench_main.hpp"

namespace root_plan_bench {

namespace {

namespace t86 = qel_game::native_type86;
namespace acq = qel_game::guard_location_owner::acquisition;
using qel_game::entity::Entity;

constexpr std::uint32_t PERSON = 50;

struct World {
  qel_game::entity::EntityManager store;
  qel_game::entity::EntityTypeRuntimeMetadata metadata = t86::canonical_metadata(t86::NativeFourChoiceProfile::Type86);
  acq::GuardLocationEntityRef person;

  explicit World(std::uint32_t entities) {
    store.append_live_entity(testkit::four_choice_person(t86::NativeFourChoiceProfile::Type86, PERSON, 0x8000, 0x8000));
    std::uint32_t side = 1;
    while (side * side < entities) ++side;
    for (std::uint32_t i = 1; i < entities; ++i) {
      const std::uint32_t flags = i % 7 == 0 ? qel_game::job_nearby::OFFERS_WORK : i % 11 == 0 ? 8u : 0u;
      const auto x = static_cast<std::uint16_t>((i % side) * 0x10000u / side);
      const auto z = static_cast<std::uint16_t>((i / side) * 0x10000u / side);
      store.append_live_entity(testkit::four_choice_neighbour(PERSON + i, flags, x, z));
    }
    person = acq::guard_location_entity_ref(*store.find_entity(PERSON));
  }
};

void BM_RootPlanReadFromTheStore(benchmark::State& state) {
  const World world(static_cast<std::uint32_t>(state.range(0)));
  for (auto _ : state) {
    auto plan = t86::prepare_root_plan_in_store(world.store, world.metadata, world.person);
    if (!plan) state.SkipWithError("the plan was refused");
    benchmark::DoNotOptimize(plan);
  }
}
BENCHMARK(BM_RootPlanReadFromTheStore)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMicrosecond);

void BM_RootPlanOverEveryEntity(benchmark::State& state) {
  const World world(static_cast<std::uint32_t>(state.range(0)));
  std::vector<acq::GuardLocationEntityRef> guards;
  std::vector<t86::JobCandidate> jobs;
  for (auto _ : state) {
    guards.clear();
    jobs.clear();
    for (const Entity& e : world.store.entities()) {
      guards.push_back(acq::unattached_guard_location_entity_ref(e));
      jobs.push_back(t86::job_candidate(e));
    }
    auto plan = t86::prepare_root_plan(world.metadata, world.person, guards, jobs);
    if (!plan) state.SkipWithError("the plan was refused");
    benchmark::DoNotOptimize(plan);
  }
}
BENCHMARK(BM_RootPlanOverEveryEntity)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace root_plan_bench

QEL_BENCHMARK_MAIN();
