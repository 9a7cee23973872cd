// The first world's type-17 followers: one projectile-hit transaction on a
// follower that survives it (budget 2 µs), and one dying frame of a killed
// follower (0.4 µs); and the static contact of a type-17 actor that cannot
// touch the objects this frame (0.1 µs). None may allocate.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "allocation_count.hpp"
#include "bench_main.hpp"
#include "testkit/type17_contact_world.hpp"
#include "testkit/type17_follower_world.hpp"

namespace type17_dying_bench {

namespace {

namespace ecs = qel_game::entity_collision_state;
namespace hit17 = qel_game::type17_primary_hit_live;
namespace dying = qel_game::type17_common_dying_production;

void report(benchmark::State& state, std::uint64_t allocations_before, double budget_ns) {
  const double calls = static_cast<double>(state.iterations());
  state.counters["allocations_per_call"] =
      benchmark::Counter(static_cast<double>(bench::allocations.load() - allocations_before) / calls);
  state.counters["budget_ns"] = budget_ns;
}

// A follower whose health outlasts every hit of the run takes one damage a hit.
void BM_Type17PrimaryHit(benchmark::State& state) {
  testkit::FollowerWorld w;
  w.follower().health_state = ecs::RetailRuntimeValue<std::uint32_t>::known(0x7FFFFFFF);
  // The sounds of a hit go into queues the frame empties; room for them all up front.
  w.fx.emitted_sounds.reserve(1 << 22);
  const std::uint64_t before = bench::allocations.load();
  std::uint64_t accepted = 0;
  for (auto _ : state) {
    const auto outcome = w.shoot(1);
    if (outcome.kind != hit17::LevelOneType17PrimaryHitOutcome::Kind::Complete) {
      state.SkipWithError(hit17::debug_text(outcome).c_str());
      break;
    }
    accepted += outcome.completion.primary.accepted_damage_raw;
    if (w.fx.emitted_sounds.size() + 4 > w.fx.emitted_sounds.capacity()) {
      state.PauseTiming();
      w.fx.emitted_sounds.clear();
      state.ResumeTiming();
    }
  }
  benchmark::DoNotOptimize(accepted);
  report(state, before, 2000);
}
BENCHMARK(BM_Type17PrimaryHit);

// A dying body in detailed simulation whose clock is wound back each frame.
// The rewind (a few writes) runs inside the timed loop: pausing the clock
// around it cost more than the tick itself.
void BM_Type17DyingTick(benchmark::State& state) {
  testkit::FollowerWorld w;
  w.follower().health_state = ecs::RetailRuntimeValue<std::uint32_t>::known(1);
  const auto killed = w.shoot(30);
  if (!killed.completion.common_dying) {
    state.SkipWithError("the follower did not die");
    return;
  }
  const auto& died = *killed.completion.common_dying;
  const qel_game::Type17CommonDyingOwner owner{died.entity_id};
  const qel_game::actor_task_owner::ActorTaskId outcome_task = died.primary_task;
  w.follower().state_flags.value |= dying::DETAILED_BIT;
  const std::uint64_t before = bench::allocations.load();
  for (auto _ : state) {
    const auto ticked = w.tick(20'000, owner);
    if (ticked.kind != dying::Type17CommonDyingTick::Kind::Continue) {
      state.SkipWithError(dying::debug_text(ticked).c_str());
      break;
    }
    qel_game::entity::Entity& e = w.follower();
    e.actor_tasks.begin_exact_visit_with(
        qel_game::actor_task_owner::ActorTaskSlot::Primary, outcome_task,
        [](qel_game::actor_task_dispatcher::ActorTaskRuntime& task) {
          task.get_if<qel_game::actor_task_dispatcher::ActorTaskRuntimeFamily::CommonDying>()->elapsed_ms = 0;
        });
    e.actor_tasks.finish_exact_visit(outcome_task);
    e.velocity = {0.0f, 0.0f, 0.0f};
  }
  report(state, before, 400);
}
BENCHMARK(BM_Type17DyingTick);


// The walk's type-17 row for an actor whose state (bit 27 set) keeps it from
// the objects: answered before the scan.
void BM_Type17IneligibleContact(benchmark::State& state) {
  testkit::Type17ContactWorld w;
  w.the_actor().state_flags.value |= 1u << 27;
  qel_game::native_ground_actor::contact::NativeContactWorld shipped =
      w.world(qel_game::native_ground_actor::contact::shipped_static_contact_families());
  const std::uint64_t before = bench::allocations.load();
  for (auto _ : state) {
    const auto outcome = shipped.families.type17_static_contact(shipped, testkit::StaticContactWorld::ACTOR);
    if (outcome.kind != qel_game::native_ground_actor::contact::NativeGroundContactOutcome::Kind::Ineligible) {
      state.SkipWithError(outcome.debug().c_str());
      break;
    }
    benchmark::DoNotOptimize(outcome.kind);
  }
  report(state, before, 100);
}
BENCHMARK(BM_Type17IneligibleContact);

}  // namespace

}  // namespace type17_dying_bench

QEL_BENCHMARK_MAIN();
