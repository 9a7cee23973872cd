// The class-0 actors' frame: a thousand sea-level hosts running their timer
// task, each ticked through its owner once per frame (the re-adoption, the
// checks, the clock, the callback and the master motion): target 0.4 µs per
// actor-frame; and a queen scanning a store of a thousand entities for its
// target, turning its guns and keeping its held body: target 2 µs per frame.
// Neither allocates on the heap once running.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "qel_game/families/class0_actor/live.hpp"
#include "qel_game/families/class0_actor/queen.hpp"
#include "testkit/class0_world.hpp"
#include "allocation_count.hpp"
#include "bench_main.hpp"

namespace class0_bench {

namespace {

namespace live = qel_game::entity::class0_actor::live;
constexpr std::uint32_t ACTORS = 1000;
constexpr std::uint32_t FRAME_MICROS = 20000;

qel_game::entity::RawPosition place(std::uint32_t i) {
  return {static_cast<std::uint16_t>(0x2080 + (i % 40) * 0x0300), 0,
          static_cast<std::uint16_t>(0x2080 + (i / 40) * 0x0300)};
}

void BM_Class0TimerTick(benchmark::State& state) {
  testkit::Class0World w;
  std::vector<std::optional<qel_game::Class0ActorOwner>> owners;
  for (std::uint32_t i = 0; i < ACTORS; ++i) {
    const std::uint32_t id = w.add(54, place(i));
    if (id == 0) {
      state.SkipWithError("a host was refused");
      return;
    }
    owners.push_back(*live::adopt(w.store(), id));
  }
  live::Class0TickContext context = w.context(FRAME_MICROS);
  bool stopped = false;
  const auto frame = [&] {
    for (auto& owner : owners) {
      live::Class0TickOutcome out = live::tick_class0_actor_owner(w.store(), *owner, context);
      if (!out.owner) stopped = true;
      owner = std::move(out.owner);  // as the scheduler keeps it
      if (stopped) return;
    }
  };
  bench::per_actor_frame_counters(state, frame, ACTORS, 0.4e-6);
  if (stopped) state.SkipWithError("an actor stopped");
}
BENCHMARK(BM_Class0TimerTick);

void BM_QueenTick(benchmark::State& state) {
  testkit::Class0World w;
  const std::uint32_t queen = w.add(110, place(0));
  for (std::uint32_t i = 1; i < ACTORS; ++i) w.add(54, place(i));
  if (queen == 0) {
    state.SkipWithError("the queen was refused");
    return;
  }
  w.entity(queen).state_flags = {0x8000, 0xFFFFFFFF};
  const qel_game::queen::QueenContext context{.resource_cache = &w.world.cache,
                                              .world_fx = &w.world.world_fx,
                                              .callback = nullptr,
                                              .frame_micros = FRAME_MICROS,
                                              .step_micros = FRAME_MICROS,
                                              .frame_word = 0};
  // Its first tick makes its record; without a level description it cannot
  // make a held body, so the bench gives it one to keep.
  (void)qel_game::queen::tick(w.store(), queen, context);
  w.entity(queen).queen->held_state = 1;
  w.entity(queen).queen->held_body_id = queen + 1;
  bool failed = false;
  const auto frame = [&] {
    if (!qel_game::queen::tick(w.store(), queen, context)) failed = true;
  };
  bench::per_actor_frame_counters(state, frame, 1, 2e-6);
  if (failed) state.SkipWithError("the queen's tick failed");
}
BENCHMARK(BM_QueenTick);

}  // namespace

}  // namespace class0_bench

QEL_BENCHMARK_MAIN();
