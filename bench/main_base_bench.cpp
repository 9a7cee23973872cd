// The Main Base's frame. A live base ticked through its owner once per frame
// (the checks, the timing step, the task time, the under-attack callback, the
// ground snap and the motion commit): target 0.4 µs per tick with no heap
// allocation once running. A progressive death's stage frame over a model of
// 64 effect points, every point firing: target 30 µs. A player's shot on the
// base (the particle hit's checks, the hit tick, the checked damage and the
// hit sound): its time per hit.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "qel_game/families/main_base_runtime/impact.hpp"
#include "qel_game/families/main_base_runtime/live.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/particle_descriptors.hpp"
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
    // The frame drains what the tick queued (the base's hum), as the game's does.
    w.effects.events.clear();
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

void BM_MainBaseParticleHit(benchmark::State& state) {
  testkit::MainBaseWorld w;
  // A local base that reacts to hits, as the sample's does; its scheduler drives it.
  w.base().state_flags.known_mask |= 0x80000000u | qel_game::entity::state_bit::DEAD | 1u << 26 | 1u << 27;
  w.base().mass = qel_game::main_base_runtime::MASS;
  qel_game::specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;
  scheduler.register_main_base(*live::adopt(w.manager, w.id));
  qel_game::world_fx::ParticleEntityImpact hit;
  hit.damage_tag = 1;
  hit.target = w.id;
  hit.set_packet(qel_game::damage::DamagePacket{{1, 0}, {500, 0}});
  hit.flags = 1 | 46u << 8;
  for (unsigned c = 0; c < 96; ++c) {
    const auto* row = qel_game::particle_descriptors::find_class(static_cast<std::uint8_t>(c));
    if (row != nullptr && row->impact != 0x43F780 && row->impact != 0x43F7C0) {
      hit.source_class = static_cast<std::uint8_t>(c);
      break;
    }
  }
  std::uint64_t handled = 0;
  for (auto _ : state) {
    w.base().health_state = decltype(w.base().health_state)::known(qel_game::main_base_runtime::FRESH_HEALTH);
    const auto answer = qel_game::main_base_runtime::impact::apply_main_base_particle_hit(w.manager, w.effects,
                                                                                         scheduler, hit, 300);
    handled += std::holds_alternative<qel_game::main_base_runtime::impact::MainBaseHitHandled>(answer) ? 1 : 0;
    if (w.effects.events.size() > 4096) {
      state.PauseTiming();
      w.effects.events.clear();
      state.ResumeTiming();
    }
  }
  state.counters["per_hit"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["handled_share"] =
      state.iterations() == 0 ? 0.0 : static_cast<double>(handled) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_MainBaseParticleHit);

}  // namespace

}  // namespace main_base_bench

QEL_BENCHMARK_MAIN();
