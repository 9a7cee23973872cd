// The shared movement tasks' own cost, without the family's mover: one
// shared target route step and one chase step (both with a mover that
// returns at once), against 0.4 µs each; then a store of 1,000 actors of
// which 50 search for a target and 50 guard, with the candidate lists built
// once a frame, against 2 µs per actor-frame. Nobody is found, so every frame
// does the whole search. Every benchmark reports its heap allocations per
// step, which must be 0.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "allocation_count.hpp"
#include "qel_game/families/common/chase_target.hpp"
#include "qel_game/families/common/guard_location_owner.hpp"
#include "qel_game/families/common/search_attack_live.hpp"
#include "qel_game/families/common/shared_target_route.hpp"

namespace {

namespace route = qel_game::shared_target_route;
namespace chase = qel_game::chase_target;
namespace guard = qel_game::guard_location_owner;
namespace live = qel_game::search_attack_live;
using qel_game::actor_task_dispatcher::ActorTaskRuntime;
using qel_game::actor_task_dispatcher::ActorTaskRuntimeFamily;
using qel_game::actor_task_owner::ActorTaskSlot;
using qel_game::entity_collision_state::CommonAxisDescriptor;
using qel_game::entity_collision_state::RetailRuntimeValue;
using qel_game::wander_near_location::pack_position_words;
using qel_game::wander_near_location::WanderNearPrivateState;

constexpr std::size_t ACTORS = 1000;

WanderNearPrivateState tracking(std::uint32_t id) {
  WanderNearPrivateState s;
  s.tracked_entity_handle = id;
  return s;
}
constexpr std::uint32_t NOBODYS_CAPABILITY = 0x1000;

// The time per step against `target` seconds, and the heap allocations of
// `steps_run` more steps taken after the timed ones (counted apart from the
// benchmark's own bookkeeping).
template <class Step>
void step_counters(benchmark::State& state, std::uint64_t steps, double target, std::uint64_t steps_per_call,
                   Step&& step) {
  state.counters["per_step"] =
      benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["target"] = target;
  constexpr int CALLS = 100;
  const std::uint64_t before = bench::allocations.load();
  for (int k = 0; k < CALLS; ++k) step();
  state.counters["allocations_per_step"] =
      static_cast<double>(bench::allocations.load() - before) / static_cast<double>(CALLS * steps_per_call);
}

void BM_RouteStepWithoutMover(benchmark::State& state) {
  WanderNearPrivateState s = tracking(5);
  const auto axis = RetailRuntimeValue<CommonAxisDescriptor>::known({256, 0});
  const route::SharedTargetRouteTargetSnapshot target{true, 1, 0xFFFFFFFFu, 0, 0};
  const route::SharedTargetRouteCallContext context{{ActorTaskSlot::Primary, 1}, &axis, 3, 20000, 1};
  const std::uint64_t actor = pack_position_words({1000, 0, 1000});
  const std::uint64_t goal = pack_position_words({1100, 0, 1000});
  const auto step = [&] {
    auto r = route::evaluate_shared_target_route_callback(
        s, context, target, actor, goal, [](WanderNearPrivateState&) -> std::expected<bool, int> { return true; }, 1,
        2);
    benchmark::DoNotOptimize(r);
  };
  std::uint64_t steps = 0;
  for (auto _ : state) {
    step();
    ++steps;
  }
  step_counters(state, steps, 400e-9, 1, step);
}
BENCHMARK(BM_RouteStepWithoutMover);

void BM_ChaseStepWithoutMover(benchmark::State& state) {
  WanderNearPrivateState s = tracking(5);
  const chase::ChaseTargetFrameInput input{1, ActorTaskSlot::Primary, 3, 7680, 20000, 0, {1000, 0, 1000}, 0};
  const std::uint64_t goal = chase::tagged_target_position(chase::target_tag::USABLE, {1100, 0, 1000});
  const auto step = [&] {
    auto r = chase::evaluate_chase_target_callback(
        s, input, goal, chase::ChaseTargetInstance::Flyers,
        []() -> std::expected<chase::ChaseFrameEnd, int> { return chase::ChaseFrameEnd::Complete; }, [] { return 4; });
    benchmark::DoNotOptimize(r);
  };
  std::uint64_t steps = 0;
  for (auto _ : state) {
    step();
    ++steps;
  }
  step_counters(state, steps, 400e-9, 1, step);
}
BENCHMARK(BM_ChaseStepWithoutMover);

void BM_SearchAndGuard1000(benchmark::State& state) {
  qel_game::entity::EntityManager manager;
  manager.type_metadata.resize(21);
  for (std::size_t i = 0; i < ACTORS; ++i) {
    qel_game::entity::Entity e;
    e.id = static_cast<std::uint32_t>(i + 1);
    e.entity_type = 20;
    e.position = {static_cast<float>(i % 250), 0.0f, static_cast<float>((i * 7) % 250)};
    e.state_flags = {0x1, 0xFFFFFFFFu};
    e.actor_common_axis = RetailRuntimeValue<CommonAxisDescriptor>::known({4096, 0});
    if (i % 20 == 0) {
      e.actor_tasks.replace_prepared_with_retirement(
          ActorTaskSlot::Secondary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::TargetAcquisition>(
                                        qel_game::TargetAcquisitionTaskState{4000, NOBODYS_CAPABILITY, 0}));
    } else if (i % 20 == 10) {
      e.actor_tasks.replace_prepared_with_retirement(
          ActorTaskSlot::Secondary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::GuardLocationAcquisition>(
                                        qel_game::GuardLocationAcquisitionTaskState{NOBODYS_CAPABILITY}));
    }
    manager.append_live_entity(e);
  }
  qel_game::world_fx::WorldFx world;
  std::vector<qel_game::search_attack::SearchAttackCandidate> search_list;
  std::vector<guard::acquisition::GuardLocationEntityRef> guard_list;
  const auto frame = [&] {
    qel_game::search_attack::search_attack_live_list_snapshot(manager.entities(), search_list);
    guard::acquisition::guard_location_candidates(manager.entities(), guard_list);
    for (std::size_t i = 0; i < ACTORS; ++i) {
      const auto id = static_cast<std::uint32_t>(i + 1);
      if (i % 20 == 0) {
        benchmark::DoNotOptimize(live::apply_search_attack_acquisition_live(manager, id, world, true, &search_list));
      } else if (i % 20 == 10) {
        benchmark::DoNotOptimize(guard::native::tick_native_guard_acquisition(manager, id, 0, world, &guard_list));
      }
    }
  };
  frame();  // the lists take their capacity
  std::uint64_t actor_frames = 0;
  for (auto _ : state) {
    frame();
    actor_frames += ACTORS;
  }
  // A step here is one actor's frame.
  step_counters(state, actor_frames, 2e-6, ACTORS, frame);
}
BENCHMARK(BM_SearchAndGuard1000);

}  // namespace

BENCHMARK_MAIN();
