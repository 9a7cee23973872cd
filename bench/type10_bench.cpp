// The type-10 family among 1,000 entities: 200 of its actors (types 5, 80,
// 55 and 29) in the air, each born by the family's birth and ticked through
// its owner once per frame (the checks, the scheduler prefix, its primary
// and acquisition steps, one mover frame and the world finish): target
// 0.4 µs per actor-frame averaged over 600 frames, with no heap allocation
// once running. One of them pursues a target ahead of it: a full aim pass
// (target 2 µs) and the drain of four queued shots into the world's
// projectiles (target 2 µs), each with its heap allocations per call.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qel_game/families/intro2_type10/aim.hpp"
#include "allocation_count.hpp"
#include "bench_main.hpp"
#include "type10_bench_world.hpp"

namespace type10_bench {

namespace {

void BM_Type10AirborneFrames(benchmark::State& state) {
  Type10BenchWorld w;
  if (!w.born) {
    state.SkipWithError("the family's actors were not all born");
    return;
  }
  std::uint32_t tick = 0;
  for (int i = 0; i < 4; ++i) {
    if (!w.frame(tick++)) {
      state.SkipWithError(("an actor stopped: " + w.why).c_str());
      return;
    }
  }
  const std::uint64_t before = bench::allocations.load();
  std::uint64_t frames = 0;
  for (auto _ : state) {
    for (int i = 0; i < FRAMES; ++i) {
      if (!w.frame(tick++)) {
        state.SkipWithError(("an actor stopped: " + w.why).c_str());
        return;
      }
    }
    frames += FRAMES;
  }
  // Read before the counters are set: their map allocates.
  const std::uint64_t allocated = bench::allocations.load() - before;
  const double actor_frames = static_cast<double>(frames * w.owners.size());
  state.counters["per_actor_frame"] =
      benchmark::Counter(actor_frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["target"] = 0.4e-6;
  state.counters["allocations_per_actor_frame"] = actor_frames == 0 ? 0.0 : static_cast<double>(allocated) / actor_frames;
}
BENCHMARK(BM_Type10AirborneFrames);

// A full aim pass of the pursuer; the shots it queues are taken away after
// each pass, so the queue never grows.
void BM_Type10AimPass(benchmark::State& state) {
  Type10BenchWorld w(true);
  if (!w.born) {
    state.SkipWithError("the pursuer was not set up");
    return;
  }
  bool refused = false;
  const auto pass = [&] {
    const auto aimed = t10::tick_intro2_type10_aim(false, w.store, w.fx, SHOOTER, FRAME_MICROS, w.store.type_metadata[5]);
    refused = refused || !aimed;
    ent::Entity& shooter = w.shooter();
    if (shooter.native_aim) shooter.native_aim->shots.clear();
    // The task never outlives its 5,000 ms while timed.
    auto* task = shooter.actor_tasks.state_mut(*shooter.actor_tasks.task_in_slot(ent::ActorTaskSlot::Tertiary));
    task->get_if<qel_game::actor_task_dispatcher::ActorTaskRuntimeFamily::AimAndFire>()->elapsed_ms = 0;
    w.fx.events.clear();
  };
  pass();
  if (refused) {
    state.SkipWithError("the aim pass was refused");
    return;
  }
  w.shooter().native_aim->shots.reserve(8);
  for (auto _ : state) pass();
  bench::per_call_counters(state, 2.0, pass);
  if (refused) state.SkipWithError("an aim pass was refused while timed");
}
BENCHMARK(BM_Type10AimPass);

// The drain of four queued shots of the pursuer into combat projectiles.
void BM_Type10DrainOfFourShots(benchmark::State& state) {
  Type10BenchWorld w(true);
  if (!w.born || !t10::tick_intro2_type10_aim(false, w.store, w.fx, SHOOTER, FRAME_MICROS, w.store.type_metadata[5])) {
    state.SkipWithError("the pursuer was not set up");
    return;
  }
  qel_game::shot_request::GenericEmitterAppendRequest shot{};
  shot.speed = 2400;
  shot.method = 10;
  shot.source_id = shot.owner_id = SHOOTER;
  shot.direction = {0, 0, 0x7FFF'FFFF};
  auto& shots = w.shooter().native_aim->shots;
  shots.reserve(8);
  bool refused = false;
  const auto drain = [&] {
    shots.assign(4, shot);
    const auto drained = t10::aim::drain_intro2_type10_shots(w.store, w.fx, {}, SHOOTER);
    refused = refused || !drained || *drained != 4;
    w.fx.events.clear();
  };
  drain();
  if (refused) {
    state.SkipWithError("the drain did not take its four shots");
    return;
  }
  for (auto _ : state) drain();
  bench::per_call_counters(state, 2.0, drain);
  if (refused) state.SkipWithError("a drain was refused while timed");
}
BENCHMARK(BM_Type10DrainOfFourShots);

}  // namespace

}  // namespace type10_bench

QEL_BENCHMARK_MAIN();
