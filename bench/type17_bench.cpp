// Type-17 actors among 1,000 entities: 100 of them ticked through their
// owners once per frame (the checks, the scheduler prefix, the wander, the
// beacon scan, the world step): target 0.4 µs per actor-frame averaged over
// 600 frames; a reselection and a beacon scan of one actor over the whole
// store: target 2 µs each. None allocates once running.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qel_game/families/intro2_type17/behavior.hpp"
#include "qel_game/families/intro2_type17/family.hpp"
#include "qel_game/families/intro2_type17/intro2_type17.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/empty_model_cache.hpp"
#include "testkit/type17_world.hpp"
#include "allocation_count.hpp"
#include "bench_main.hpp"

namespace type17_bench {

namespace {

namespace t17 = qel_game::intro2_type17;

constexpr std::uint32_t ACTORS = 100;
constexpr std::uint32_t ENTITIES = 1000;
constexpr std::uint32_t FIRST_ACTOR = 1;
constexpr std::uint32_t FILLER_TYPE = 12;
constexpr std::uint32_t FRAMES = 600;

// The store: the type-17 actors on a grid 20 world units apart, and the
// other entities, ground creatures that are neither people nor the player,
// scattered between them.
// A cache of the type's model and a level of `terrain` with a blank
// descriptor, for the world step.
qel_game::resource_cache::ResourceCache type17_bench_cache(const qel_formats::terrain::TerrainGrid& terrain) {
  qel_game::resource_cache::ResourceCache cache = testkit::empty_model_cache(t17::INTRO2_TYPE17_MODEL);
  qel_game::resource_cache::LevelState level;
  level.terrain = terrain;
  level.level_desc.emplace();
  cache.append_level(std::move(level));
  return cache;
}

struct Type17BenchWorld : testkit::Type17World {
  qel_game::world_fx::WorldFx effects;
  qel_game::resource_cache::ResourceCache cache = type17_bench_cache(terrain);
  std::string stopped;
  std::vector<std::optional<qel_game::Intro2Type17Owner>> owners;
  std::uint32_t tick = 300;

  Type17BenchWorld() {
    t17::state_type17_type(store.type_metadata);  // as the level's construction states the type
    for (std::uint32_t i = 0; i < ACTORS; ++i) {
      const float x = 10.0f + static_cast<float>(i % 10) * 20.0f;
      const float z = 10.0f + static_cast<float>(i / 10) * 20.0f;
      if (!born17(FIRST_ACTOR + i, 100 + i, x, z)) return;
      store.find_entity(FIRST_ACTOR + i)->state_flags.value |= 1u << 25;  // in view: due every frame
    }
    for (std::uint32_t id = FIRST_ACTOR + ACTORS; id <= ENTITIES; ++id) {
      const float x = static_cast<float>((id * 37) % 250) + 3.0f;
      const float z = static_cast<float>((id * 91) % 250) + 3.0f;
      qel_game::entity::Entity filler = prepared(id, FILLER_TYPE, std::nullopt, x, z);
      filler.state_flags = {0x1, 0xFFFFFFFFu};  // a resolved state and no relation, as a level's actors have
      filler.attached_entity_handle =
          qel_game::entity_collision_state::RetailRuntimeValue<std::optional<std::uint32_t>>::known(std::nullopt);
      store.append_live_entity(std::move(filler));
    }
    for (std::uint32_t i = 0; i < ACTORS; ++i) {
      auto adopted = t17::adopt(store, FIRST_ACTOR + i);
      owners.push_back(adopted ? std::optional(*adopted) : std::nullopt);
    }
  }
  bool complete() const {
    return owners.size() == ACTORS && store.entities().size() == ENTITIES &&
           std::ranges::all_of(owners, [](const auto& o) { return o.has_value(); });
  }
  t17::Type17Frame frame() {
    return {.resources = &cache, .world = &effects, .terrain = &terrain, .frame_micros = 20000, .tick = tick};
  }

  // One frame of every owner; false when one stopped.
  bool run_frame() {
    const t17::Type17Frame f = frame();
    for (auto& owner : owners) {
      t17::Type17Tick ticked = t17::tick_intro2_type17(store, *owner, f);
      if (!ticked.owner || ticked.outcome.kind == t17::Type17TickOutcome::Kind::Blocked) {
        if (ticked.outcome.reason) stopped = t17::debug_text(*ticked.outcome.reason);
        return false;
      }
      owner = std::move(ticked.owner);
    }
    effects.events.clear();
    ++tick;
    return true;
  }
};

void BM_Type17Frame(benchmark::State& state) {
  Type17BenchWorld w;
  if (!w.complete()) {
    state.SkipWithError("the world was not built");
    return;
  }
  for (int i = 0; i < 4; ++i) w.run_frame();
  std::uint64_t frames = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Type17BenchWorld fresh;
    state.ResumeTiming();
    for (std::uint32_t f = 0; f < FRAMES; ++f) {
      if (!fresh.run_frame()) {
        state.SkipWithError(("a type-17 actor stopped: " + fresh.stopped).c_str());
        return;
      }
    }
    frames += FRAMES;
  }
  // The heap is measured on the warmed world alone: a fresh world allocates.
  const std::uint64_t warm = bench::allocations.load();
  for (std::uint32_t f = 0; f < 50; ++f) w.run_frame();
  const std::uint64_t made = bench::allocations.load() - warm;
  const double actor_frames = static_cast<double>(frames * ACTORS);
  state.counters["per_actor_frame"] =
      benchmark::Counter(actor_frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["target"] = 0.4e-6;
  state.counters["allocations_per_actor_frame"] = static_cast<double>(made) / (50.0 * ACTORS);
}
BENCHMARK(BM_Type17Frame)->Unit(benchmark::kMillisecond);

// One call of `step(world, id)` per iteration, on each actor in turn.
template <class Step>
void per_actor_calls(benchmark::State& state, const char* refused, Step&& step) {
  Type17BenchWorld w;
  if (!w.complete()) {
    state.SkipWithError("the world was not built");
    return;
  }
  for (int i = 0; i < 4; ++i) w.run_frame();
  std::uint32_t n = 0;
  const auto call = [&] {
    const bool done = step(w, FIRST_ACTOR + n);
    n = (n + 1) % ACTORS;
    return done;
  };
  for (auto _ : state) {
    if (!call()) {
      state.SkipWithError((std::string(refused) + ": " + w.stopped).c_str());
      return;
    }
  }
  bench::per_call_counters(state, 2.0, call);
}

void BM_Type17Reselection(benchmark::State& state) {
  per_actor_calls(state, "a reselection blocked", [](Type17BenchWorld& w, std::uint32_t id) {
    const auto chosen = t17::behavior::reselect(w.store, id, w.tick, w.effects, false);
    if (!chosen) w.stopped = t17::debug_text(chosen.error());
    return chosen.has_value();
  });
}
BENCHMARK(BM_Type17Reselection);

void BM_Type17BeaconScan(benchmark::State& state) {
  per_actor_calls(state, "a beacon scan blocked", [](Type17BenchWorld& w, std::uint32_t id) {
    const auto scanned = t17::behavior::secondary(w.store, id, w.tick, w.effects);
    if (!scanned) w.stopped = t17::debug_text(scanned.error());
    return scanned.has_value();
  });
}
BENCHMARK(BM_Type17BeaconScan);

}  // namespace

}  // namespace type17_bench

QEL_BENCHMARK_MAIN();
