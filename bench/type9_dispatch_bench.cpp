// The people's task dispatcher: one dispatch of a person walking with a Shared
// Retarget task beside an idle Attract Attention cue (the mover a stub that
// moves on), over 1,000 such people, against 0.4 µs per dispatch; and one
// Target Acquisition visit searching 64 actors, against 2 µs. The visitor
// itself allocates nothing: the allocations per call are printed with each.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "qel_game/families/common/actor_task_dispatcher/entry.hpp"
#include "testkit/doubles/scripted_dispatch_adapter.hpp"
#include "allocation_count.hpp"
#include "bench_main.hpp"

namespace type9_dispatch_bench {

namespace {

namespace dispatcher = qel_game::actor_task_dispatcher;
using dispatcher::ActorTaskRuntime;
using dispatcher::ActorTasks;
using F = dispatcher::ActorTaskRuntimeFamily;
using qel_game::actor_task_owner::ActorTaskSlot;

// Long lifetimes: no task ends while the benchmark runs.
ActorTasks walking_person() {
  ActorTasks owner;
  qel_game::SharedRetargetTaskState retarget;
  retarget.lifetime_ms = 0xFFFF'FFFFu;
  retarget.private_state.target_position_raw = {4000, 0, 4000};  // far: the gate draw keeps it mostly
  owner.replace_prepared_with_retirement(ActorTaskSlot::Primary, ActorTaskRuntime::make<F::SharedRetarget>(retarget));
  owner.replace_prepared_with_retirement(
      ActorTaskSlot::Secondary,
      ActorTaskRuntime::make<F::AttractAttentionCue>(qel_game::AttractAttentionCueTaskState{0, 0xFFFF'FFFFu}));
  return owner;
}

void BM_SharedRetargetAndIdleCueDispatch(benchmark::State& state) {
  std::vector<ActorTasks> people(1000, walking_person());
  testkit::ScriptedDispatchAdapter adapter;
  std::size_t next = 0;
  auto dispatch = [&] {
    auto result = dispatcher::tick_actor_task_dispatcher_from_slot(people[next], 20000, 0, ActorTaskSlot::Primary,
                                                                   adapter);
    benchmark::DoNotOptimize(result);
    next = next + 1 == people.size() ? 0 : next + 1;
  };
  for (auto _ : state) dispatch();
  state.SetItemsProcessed(state.iterations());
  bench::per_call_counters(state, 0.4, dispatch);
}
BENCHMARK(BM_SharedRetargetAndIdleCueDispatch);

void BM_TargetAcquisitionOver64Records(benchmark::State& state) {
  ActorTasks owner;
  owner.replace_prepared_with_retirement(
      ActorTaskSlot::Primary,
      ActorTaskRuntime::make<F::TargetAcquisition>(qel_game::TargetAcquisitionTaskState{256, 0x8, 0}));
  testkit::ScriptedDispatchAdapter adapter;
  for (std::uint32_t id = 1; id <= 64; ++id) {
    qel_game::search_attack::SearchAttackCandidate c;
    c.capability = qel_game::entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(id % 3 == 0 ? 0x8 : 0x1);
    c.state_word = {1, 0xFFFF'FFFFu};
    c.attached_entity_handle =
        qel_game::entity_collision_state::RetailRuntimeValue<std::optional<std::uint32_t>>::known(std::nullopt);
    c.attachment_age_micros = qel_game::entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(0);
    c.id = id;
    c.entity_type = 9;
    c.position = {static_cast<std::uint16_t>(id * 1000), 0, static_cast<std::uint16_t>(id * 700)};  // all outside
    adapter.records.push_back(c);
  }
  auto dispatch = [&] {
    auto result = dispatcher::tick_actor_task_dispatcher_from_slot(owner, 20000, 0, ActorTaskSlot::Primary, adapter);
    benchmark::DoNotOptimize(result);
  };
  for (auto _ : state) dispatch();
  state.SetItemsProcessed(state.iterations());
  bench::per_call_counters(state, 2.0, dispatch);
}
BENCHMARK(BM_TargetAcquisitionOver64Records);

}  // namespace

}  // namespace type9_dispatch_bench

QEL_BENCHMARK_MAIN();
