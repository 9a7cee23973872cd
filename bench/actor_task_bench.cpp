#include <benchmark/benchmark.h>

#include <cstdint>

#include "qel_formats/world_random.hpp"
#include "qel_game/actor_task_dispatcher.hpp"
#include "qel_game/entity_behavior.hpp"
#include "qel_game/hover.hpp"

namespace {

using qel_game::actor_task_dispatcher::ActorTaskRuntime;
using qel_game::actor_task_dispatcher::ActorTaskRuntimeFamily;
using qel_game::actor_task_dispatcher::ActorTasks;
using qel_game::actor_task_owner::ActorTaskSlot;

void BM_FromAngleWords(benchmark::State& state) {
  std::uint32_t w = 0x12345;
  for (auto _ : state) {
    w = w * 1664525u + 1013904223u;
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
    const auto id = owner.replace_prepared_with_retirement(
        ActorTaskSlot::Primary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::RemoteBeamer>(std::uint16_t{7}));
    auto r = owner.begin_exact_visit_with(ActorTaskSlot::Primary, id, [&](ActorTaskRuntime& s) {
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
  const auto context = BehaviorRuleContext::counting_zero().with(2, 1).with(8, 1).with(10, 1).with(6, 1);
  qel_formats::world_random::WorldRandom random{12345};
  for (auto _ : state) {
    auto outcome = select_initial_behavior(kChoices, context, world_draw(random));
    benchmark::DoNotOptimize(outcome);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SelectInitialBehavior8);

}  // namespace

BENCHMARK_MAIN();
