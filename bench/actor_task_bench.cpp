/*
 * Times the work behind actor tasks: building a basis from angle words, publishing and visiting
 * one task, choosing an initial behaviour, adopting a whole level's actors, and replacing or
 * parking owners in a full scheduler. The cheap operations run straight in the timed loop.
 * Benchmarks that use up their state put it back: the adoptions clear the scheduler and restore
 * the people records after every load, and the parking restores its owner list after every full
 * round. The last two benchmarks share one fixture of 1,000 owners and copy its list into their
 * own scheduler.
 */
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "bench_support.hpp"
#include "qel_formats/world_random.hpp"
#include "qel_game/actors/actor_task_dispatcher.hpp"
#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "testkit/scheduler_family_stubs.hpp"
#include "bench_main.hpp"

namespace actor_task_bench {

namespace {

using qel_game::actor_task_dispatcher::ActorTaskRuntime;
using qel_game::actor_task_dispatcher::ActorTaskRuntimeFamily;
using qel_game::actor_task_dispatcher::ActorTasks;
using qel_game::actor_task_owner::ActorTaskSlot;

void BM_FromAngleWords(benchmark::State& state) {
  std::uint32_t w = 0x12345;
  for (auto _ : state) {
    // New angles on every pass keep the compiler from working the basis out once; the unsigned
    // arithmetic wraps by definition.
    w = w * 1664525u + 1013904223u;
    // The three angles are overlapping 16-bit slices of one word: 0x12345678 gives 0x5678, 0x3456
    // and 0x1234.
    const auto basis = qel_game::hover::HoverBasis::from_angle_words(
        static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(w >> 8), static_cast<std::uint16_t>(w >> 16));
    benchmark::DoNotOptimize(basis);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FromAngleWords);

// One task tick: publish a task, visit it exactly, finish the visit.
void BM_PublishAndVisit(benchmark::State& state) {
  ActorTasks owner;
  std::uint32_t clock = 0;
  for (auto _ : state) {
    // Both calls below take the id returned here, so it must come from this pass's own
    // publication.
    const auto id = owner.replace_prepared_with_retirement(
        ActorTaskSlot::Primary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::RemoteBeamer>(std::uint16_t{7}));
    auto r = owner.begin_exact_visit_with(ActorTaskSlot::Primary, id, [&](ActorTaskRuntime& s) {
      // The dereference relies on the task having been made with the RemoteBeamer family above.
      // Its payload of 7 is added to a clock that outlives the pass, so the visit has an effect to
      // keep.
      clock += *s.get_if<ActorTaskRuntimeFamily::RemoteBeamer>();
      return clock;
    });
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(owner.finish_exact_visit(id));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PublishAndVisit);

void BM_SelectInitialBehavior8(benchmark::State& state) {
  using namespace qel_game::entity_behavior;
  using namespace qel_game::entity_behavior::behavior_class;
  constexpr BehaviorChoice kChoices[] = {
      {1, 3, FOLLOW_BEACONS},  {2, 20, RUN_AWAY},      {8, 5, TRASH_FURNITURE},      {10, 9, CAPTURE_PEOPLE},
      {1, 1, DEFECATE_MORBEX}, {6, 4, GUARD_LOCATION}, {1, 2, WANDER_NEAR_LOCATION}, {1, 7, SEARCH_AND_ATTACK_TARGET},
  };
  // The keys 2, 8, 10 and 6 are the first values of the four rows that do not start with 1; the
  // other four rows get no entry here.
  const auto context = BehaviorRuleContext::counting_zero().with(2, 1).with(8, 1).with(10, 1).with(6, 1);
  // The generator lives outside the loop, so each pass draws further along one sequence with a
  // fixed seed.
  qel_formats::world_random::WorldRandom random{12345};
  for (auto _ : state) {
    auto outcome = select_initial_behavior(kChoices, context, world_draw(random));
    benchmark::DoNotOptimize(outcome);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SelectInitialBehavior8);

namespace sched = qel_game::specialized_actor_task_production;
using sched::SpecializedActorTaskFamily;

constexpr std::uint32_t LEASE = 9;

qel_game::entity::EntityManager level_of(std::size_t count) { return testkit::load_order_level(count, LEASE); }

// One level load's adoptions of the families built so far, over stub
// families. Target: 20 ms at 1,000 actors (2.5 frames of 8 ms, once per load).
void BM_LevelAdoptions(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  qel_game::entity::EntityManager store = level_of(count);
  // Taken before the first adoption, so that every later load can start from the same records.
  const auto people = store.initial_people_records;
  testkit::StubFamilies kit;
  kit.add_all(testkit::LOAD_ORDER_FAMILIES);
  kit.add(SpecializedActorTaskFamily::Class0Actor, {64});
  sched::SpecializedActorTaskScheduler scheduler;
  double best = 1e9;
  std::size_t adopted = 0;
  bench::each_iteration(
      state, best,
      [&] {
        if (!testkit::adopt_in_load_order(scheduler, store, kit.table)) state.SkipWithError("fresh people refused");
      },
      [&] {
        // The count has to be read before the scheduler is cleared; after the loop it holds the
        // last load's figure.
        adopted = scheduler.owners.size();
        scheduler.clear_after_manager_reset();
        store.initial_people_records = people;
      });
  if (adopted != count) state.SkipWithError("not every actor was adopted");
  // The best time is in seconds: 0.005 reports 5 ms and a share of 0.25. The larger levels are
  // measured against the same 20 ms.
  state.counters["best_ms"] = best * 1e3;
  state.counters["best_share_of_20ms"] = best / 0.020;
}
BENCHMARK(BM_LevelAdoptions)->Arg(1000)->Arg(2000)->Arg(4000)->UseManualTime()->Unit(benchmark::kMillisecond);

// 1,000 owners of mixed families over a store of their 1,000 actors.
struct ThousandOwners {
  ThousandOwners() : store(level_of(1000)) {
    for (const auto& e : store.entities()) {
      // The family follows the id, so id 5 gets index 1, SharedFish. The lease comes from the
      // store itself, which keeps owner and actor in agreement.
      owners.push_back(testkit::stub_owner(families[e.id % families.size()], e.id, store.actor_lease(e.id)));
    }
  }
  static constexpr std::array families = {
      SpecializedActorTaskFamily::NativeType38Family, SpecializedActorTaskFamily::SharedFish,
      SpecializedActorTaskFamily::OrdinaryType9Wander, SpecializedActorTaskFamily::Intro2Type16};
  qel_game::entity::EntityManager store;
  std::vector<sched::SpecializedActorTaskOwner> owners;
};

// Registering an owner that replaces its entity's owner in place, the
// entities taken in turn over the whole list.
void BM_RegisterOn1000Owners(benchmark::State& state) {
  const ThousandOwners world;
  sched::SpecializedActorTaskScheduler scheduler;
  scheduler.owners = world.owners;
  std::size_t next = 0;
  for (auto _ : state) {
    auto result = scheduler.register_owner(world.owners[next]);
    benchmark::DoNotOptimize(result);
    // Wraps by comparison: after index 999 of 1,000 the next one is 0.
    next = next + 1 == world.owners.size() ? 0 : next + 1;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RegisterOn1000Owners);

// Parking each of 1,000 owners in turn (the store lookup included); the list
// is put back unparked, untimed, once every owner is parked.
void BM_ParkOn1000Owners(benchmark::State& state) {
  const ThousandOwners world;
  sched::SpecializedActorTaskScheduler scheduler;
  scheduler.owners = world.owners;
  std::size_t next = 0;
  for (auto _ : state) {
    const std::uint32_t id = world.owners[next].entity_id();
    benchmark::DoNotOptimize(scheduler.park_native_contact_prefix(world.store, id));
    if (++next == world.owners.size()) {
      state.PauseTiming();
      // Without this copy the second round would park owners that are already parked. Pausing has
      // a cost of its own, so it is done once per round.
      scheduler.owners = world.owners;
      next = 0;
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParkOn1000Owners);

}  // namespace

}  // namespace actor_task_bench

QEL_BENCHMARK_MAIN();
