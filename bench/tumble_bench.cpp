// The type-10 family's fallen actors among 1,000 entities: 200 of its actors
// in the air, the fliers (types 5, 55 and 29) killed and tumbling out of the
// sky. One tumble frame of a fallen actor (the checks, the scheduler prefix,
// the spin and the world step that carries it down): target 0.4 µs, with no
// heap allocation. A contact pass that finds a live actor, which is no fall
// of its: target 0.1 µs; a whole pass of a falling one: 2 µs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qel_game/families/common/death_continuations.hpp"
#include "qel_game/families/intro2_type10/contact.hpp"
#include "qel_game/families/intro2_type10/death.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "allocation_count.hpp"
#include "bench_main.hpp"
#include "type10_bench_world.hpp"
#include "testkit/doubles/death_publishers.hpp"

namespace type10_bench {

namespace {

// The bench world with its fliers fallen; the carriers (type 80) stay alive.
struct TumbleBenchWorld {
  Type10BenchWorld w;
  std::vector<qel_game::Intro2Type10TumbleOwner> falling;
  std::optional<std::uint32_t> live_id;
  bool ready = false;

  TumbleBenchWorld() {
    if (!w.born) return;
    for (std::uint32_t id = 1; id <= AIRBORNE; ++id) {
      if (w.store.find_entity(id)->entity_type == 80) {
        if (!live_id) live_id = id;
        continue;
      }
      auto fell = t10::death::publish_intro2_type10_standard_death(w.store, id, w.fx.random);
      if (!fell || !*fell) return;
      falling.push_back(**fell);
    }
    ready = live_id.has_value();
  }

  // One tumble frame of every fallen actor; false when one stopped.
  bool frame(std::uint32_t tick) {
    const t10::Intro2Type10TickInput input{
        .resources = &w.cache, .world = &w.fx, .terrain = &w.terrain, .frame_micros = FRAME_MICROS, .game_rule_tick = tick};
    for (const qel_game::Intro2Type10TumbleOwner& owner : falling) {
      const auto ticked = t10::death::tick_intro2_type10_tumble(w.store, owner, input, w.fx.random);
      if (ticked.outcome.kind == t10::Intro2Type10TickOutcome::Kind::Blocked || !ticked.successor) return false;
    }
    w.fx.events.clear();
    return true;
  }
};

void BM_TumbleFrames(benchmark::State& state) {
  TumbleBenchWorld t;
  std::uint32_t tick = 0;
  if (!t.ready || !t.frame(tick++)) {
    state.SkipWithError("the fallen actors were not set up");
    return;
  }
  const std::uint64_t before = bench::allocations.load();
  std::uint64_t frames = 0;
  for (auto _ : state) {
    if (!t.frame(tick++)) {
      state.SkipWithError("a tumble frame stopped");
      return;
    }
    ++frames;
  }
  const std::uint64_t allocated = bench::allocations.load() - before;
  const double ticks = static_cast<double>(frames * t.falling.size());
  state.counters["per_tick"] = benchmark::Counter(ticks, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["target"] = 0.4e-6;
  state.counters["allocations_per_tick"] = ticks == 0 ? 0.0 : static_cast<double>(allocated) / ticks;
}
BENCHMARK(BM_TumbleFrames);

void BM_TumbleContactOfALiveActor(benchmark::State& state) {
  TumbleBenchWorld t;
  if (!t.ready) {
    state.SkipWithError("the fallen actors were not set up");
    return;
  }
  qel_game::specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;
  qel_game::flying_surface_contact::SurfaceContactWorld surface{
      t.w.store, t.w.cache, t.w.fx, testkit::refusing_death_publishers(), scheduler, 0};
  bool eligible = false;
  const auto pass = [&] {
    const auto met = t10::contact::resolve_intro2_type10_tumble_contact_with_playing(surface, {}, *t.live_id);
    eligible = eligible || met.kind != t10::contact::Intro2Type10ContactOutcome::Kind::Ineligible;
  };
  for (auto _ : state) pass();
  bench::per_call_counters(state, 0.1, pass);
  if (eligible) state.SkipWithError("the live actor's contact was taken for a fall");
}
BENCHMARK(BM_TumbleContactOfALiveActor);

// A whole contact pass of a fallen actor high above the landscape: the
// checks, the owner, the ground (missed), the sea and the static phase.
void BM_TumbleContactPass(benchmark::State& state) {
  TumbleBenchWorld t;
  if (!t.ready) {
    state.SkipWithError("the fallen actors were not set up");
    return;
  }
  // The family's models as spheres over the level's landscape.
  qel_game::resource_cache::ResourceCache cache = type10_bench_cache(100, &t.w.terrain);
  qel_game::specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;
  const qel_game::Intro2Type10TumbleOwner& owner = t.falling.front();
  scheduler.register_intro2_type10_tumble(owner);
  qel_game::flying_surface_contact::SurfaceContactWorld surface{
      t.w.store, cache, t.w.fx, testkit::refusing_death_publishers(), scheduler, 0};
  std::string stopped;
  const auto pass = [&] {
    const auto met = t10::contact::resolve_intro2_type10_tumble_contact_with_playing(surface, {}, owner.entity_id);
    if (met.kind != t10::contact::Intro2Type10ContactOutcome::Kind::Applied && stopped.empty()) stopped = met.debug();
  };
  pass();
  if (!stopped.empty()) {
    state.SkipWithError(("the pass did not apply: " + stopped).c_str());
    return;
  }
  for (auto _ : state) pass();
  bench::per_call_counters(state, 2.0, pass);
  if (!stopped.empty()) state.SkipWithError(("a pass did not apply: " + stopped).c_str());
}
BENCHMARK(BM_TumbleContactPass);

}  // namespace

}  // namespace type10_bench

QEL_BENCHMARK_MAIN();
