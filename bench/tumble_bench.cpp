// The type-10 family's fallen actors among 1,000 entities: 200 of its actors
// in the air, the fliers (types 5, 55 and 29) killed and tumbling out of the
// sky. One tumble frame of a fallen actor (the checks, the scheduler prefix,
// the spin and the world step that carries it down): target 0.4 µs, with no
// heap allocation. A contact pass that finds a live actor, which is no fall
// of its: target 0.1 µs; a whole pass of a falling one: 2 µs. A particle's
// hit on a live flier (a type 5 of the family, and a type 57): 2 µs. Type
// 57's fallen actors are measured the same way as the family's.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qel_game/families/common/death_continuations.hpp"
#include "qel_game/families/intro2_type10/contact.hpp"
#include "qel_game/families/intro2_type10/death.hpp"
#include "qel_game/families/intro2_type10/impact.hpp"
#include "qel_game/families/intro2_type57/contact.hpp"
#include "qel_game/families/intro2_type57/death.hpp"
#include "qel_game/families/intro2_type57/impact.hpp"
#include "qel_game/families/intro2_type57/live.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "allocation_count.hpp"
#include "bench_main.hpp"
#include "type10_bench_world.hpp"
#include "testkit/collision_program_writer.hpp"
#include "testkit/doubles/death_publishers.hpp"
#include "testkit/type57_born_actor.hpp"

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

// Times `t.frame` (one tumble frame of each of `t.falling`) against 0.4 µs a
// tick, with the heap allocations per tick.
template <class World>
void time_tumble_frames(benchmark::State& state, World& t) {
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

// Times `resolve` (a contact pass of a live actor) against 0.1 µs; the run
// fails when the pass took the actor for a fall.
template <class Resolve>
void time_live_tumble_contact(benchmark::State& state, Resolve&& resolve) {
  bool eligible = false;
  const auto pass = [&] {
    eligible = eligible || resolve().kind != t10::contact::Intro2Type10ContactOutcome::Kind::Ineligible;
  };
  for (auto _ : state) pass();
  bench::per_call_counters(state, 0.1, pass);
  if (eligible) state.SkipWithError("the live actor's contact was taken for a fall");
}

// Times `resolve` (a whole contact pass of a fallen actor) against 2 µs; the
// run fails when a pass is not applied.
template <class Resolve>
void time_tumble_contact_pass(benchmark::State& state, Resolve&& resolve) {
  std::string stopped;
  const auto pass = [&] {
    const auto met = resolve();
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

void BM_TumbleFrames(benchmark::State& state) {
  TumbleBenchWorld t;
  time_tumble_frames(state, t);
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
  time_live_tumble_contact(
      state, [&] { return t10::contact::resolve_intro2_type10_tumble_contact_with_playing(surface, {}, *t.live_id); });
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
  time_tumble_contact_pass(state, [&] {
    return t10::contact::resolve_intro2_type10_tumble_contact_with_playing(surface, {}, owner.entity_id);
  });
}
BENCHMARK(BM_TumbleContactPass);


namespace t57 = qel_game::intro2_type57;
namespace tumble_sched = qel_game::specialized_actor_task_production;

constexpr std::uint32_t TUMBLE_CHECKED_DAMAGE = 1u << 15;
constexpr std::uint32_t TUMBLE_TASK_BIT = 0x20000;

// A particle of the player's craft that takes 100 off its target's health.
qel_game::world_fx::ParticleEntityImpact tumble_bench_shot(std::uint32_t target) {
  qel_game::world_fx::ParticleEntityImpact hit;
  hit.damage_tag = 1;
  hit.target = target;
  hit.flags = 1 | (46u << 8);  // from the player's craft
  hit.owner_id = ENTITIES;
  hit.source_class = 10;
  hit.set_packet({{1, 0}, {100, 0}});
  return hit;
}

// The struck actor as its frames keep it, taking every channel's damage in
// full, with health for every hit the bench makes.
void ready_for_tumble_bench_hits(ent::Entity& e) {
  e.mass = 100;
  std::array<std::uint32_t, 14> pass_through{};
  for (std::size_t i = 7; i < 14; ++i) pass_through[i] = 256;
  e.damage_profile = pass_through;
  e.state_flags.value |= TUMBLE_CHECKED_DAMAGE;
  e.health_state = t10::ecs::RetailRuntimeValue<std::uint32_t>::known(0x7FFF'0000u);
}

// Times `hit` (one particle's hit) and fails the run when one is not applied.
template <class Hit>
void time_tumble_bench_hits(benchmark::State& state, Hit&& hit) {
  std::string stopped;
  const auto once = [&] {
    const t10::impact::Intro2Type10ImpactOutcome o = hit();
    if (!o.is_applied() && stopped.empty()) stopped = o.block() != nullptr ? o.block()->reason.debug() : "not applicable";
  };
  once();
  if (!stopped.empty()) {
    state.SkipWithError(("the hit was not applied: " + stopped).c_str());
    return;
  }
  for (auto _ : state) once();
  bench::per_call_counters(state, 2.0, once);
  if (!stopped.empty()) state.SkipWithError(("a hit was not applied: " + stopped).c_str());
}

// A hit on a live type-5 actor of the family among the bench world's fliers,
// every owner held by the scheduler.
void BM_TumbleHitOfAType5Actor(benchmark::State& state) {
  Type10BenchWorld w;
  tumble_sched::SpecializedActorTaskScheduler scheduler;
  for (const auto& owner : w.owners) {
    if (owner) scheduler.register_intro2_type10(*owner);
  }
  if (!w.born || w.store.find_entity(SHOOTER)->entity_type != 5) {
    state.SkipWithError("the fliers were not set up");
    return;
  }
  ready_for_tumble_bench_hits(*w.store.find_entity(SHOOTER));
  const qel_game::world_fx::ParticleEntityImpact shot = tumble_bench_shot(SHOOTER);
  std::uint32_t tick = 1000;
  time_tumble_bench_hits(state, [&] {
    const auto o = t10::impact::apply({.cache = w.cache,
                                       .store = w.store,
                                       .fx = w.fx,
                                       .scheduler = scheduler,
                                       .publishers = testkit::refusing_death_publishers(),
                                       .tick = ++tick},
                                      shot);
    // The frame's drain takes what the hit queued.
    w.fx.events.clear();
    return o;
  });
}
BENCHMARK(BM_TumbleHitOfAType5Actor);

// System overlays with type records 0 to 57 and type 57's model a sphere
// (overlay 3 numbers its models from 13), and a level over `terrain`.
qel_game::resource_cache::ResourceCache type57_tumble_bench_cache(const qel_formats::terrain::TerrainGrid& terrain) {
  qel_game::resource_cache::LevelState records;
  records.system_id = 2;
  records.collision.emplace();
  for (std::size_t i = 0; i <= t57::TYPE57; ++i) {
    qel_formats::collision::CollisionEntry e;
    e.index = i;
    records.collision->entries.push_back(e);
  }
  qel_game::resource_cache::LevelState models;
  models.system_id = 3;
  models.models.emplace();
  models.models->entries.resize(t57::TYPE57_MODEL - 13 + 1);
  models.models->entries[t57::TYPE57_MODEL - 13] = testkit::collision_model(
      testkit::CollisionProgramWriter().sphere(100, testkit::slot_id(0)).end().bytes(), {testkit::slots::point(0, 0, 0)},
      100);
  for (std::size_t i = 0; i < models.models->entries.size(); ++i) models.models->entries[i].index = i;
  std::vector<qel_game::resource_cache::LevelState> preload;
  preload.push_back(std::move(records));
  preload.push_back(std::move(models));
  qel_game::resource_cache::ResourceCache cache(std::move(preload));
  qel_game::resource_cache::LevelState level;
  level.level_desc.emplace();
  level.terrain = terrain;
  cache.append_level(level);
  return cache;
}

// 200 type-57 actors a hive bore in the air over the land among 1,000
// entities: the first alive under its owner, the others fallen.
struct Type57TumbleBenchWorld {
  ent::EntityManager store;
  qel_formats::terrain::TerrainGrid terrain = qel_game::entity::test_world::land_with_bay();
  qel_game::resource_cache::ResourceCache cache = type57_tumble_bench_cache(terrain);
  qel_game::world_fx::WorldFx fx;
  tumble_sched::SpecializedActorTaskScheduler scheduler;
  std::vector<qel_game::Intro2Type57TumbleOwner> falling;
  static constexpr std::uint32_t LIVE = 1;
  bool ready = false;

  Type57TumbleBenchWorld() {
    bool born = true;
    for (std::uint32_t id = 1; id <= ENTITIES; ++id) {
      if (id <= AIRBORNE) {
        const std::uint64_t x = 0x3000 + (id % 20) * 0x600, z = 0x3000 + (id / 20) * 0x600;
        born = testkit::append_born_type57_actor(store, id, TUMBLE_TASK_BIT | TUMBLE_CHECKED_DAMAGE,
                                                 x | std::uint64_t{0x1400} << 16 | z << 32) &&
               born;
      } else {
        append_plain_bench_entity(store, id);
      }
    }
    if (!born) return;
    auto live = t57::adopt(store, LIVE);
    if (!live) return;
    scheduler.register_intro2_type57(std::move(*live));
    for (std::uint32_t id = LIVE + 1; id <= AIRBORNE; ++id) {
      auto fell = t57::death::publish_intro2_type57_standard_death(store, id, fx.random);
      if (!fell || !*fell) return;
      falling.push_back(**fell);
    }
    ready = true;
  }

  bool frame(std::uint32_t tick) {
    const t10::Intro2Type10TickInput input{
        .resources = &cache, .world = &fx, .terrain = &terrain, .frame_micros = FRAME_MICROS, .game_rule_tick = tick};
    for (const qel_game::Intro2Type57TumbleOwner& owner : falling) {
      const auto ticked = t57::death::tick_intro2_type57_tumble(store, owner, input, fx.random);
      if (ticked.outcome.kind == t10::Intro2Type10TickOutcome::Kind::Blocked || !ticked.successor) return false;
    }
    fx.events.clear();
    return true;
  }
};

void BM_Type57TumbleFrames(benchmark::State& state) {
  Type57TumbleBenchWorld t;
  time_tumble_frames(state, t);
}
BENCHMARK(BM_Type57TumbleFrames);

void BM_Type57TumbleContactOfALiveActor(benchmark::State& state) {
  Type57TumbleBenchWorld t;
  if (!t.ready) {
    state.SkipWithError("type 57's fallen actors were not set up");
    return;
  }
  qel_game::flying_surface_contact::SurfaceContactWorld surface{
      t.store, t.cache, t.fx, testkit::refusing_death_publishers(), t.scheduler, 0};
  time_live_tumble_contact(state, [&] {
    return t57::contact::resolve_intro2_type57_tumble_contact(surface, {}, Type57TumbleBenchWorld::LIVE);
  });
}
BENCHMARK(BM_Type57TumbleContactOfALiveActor);

void BM_Type57TumbleContactPass(benchmark::State& state) {
  Type57TumbleBenchWorld t;
  if (!t.ready) {
    state.SkipWithError("type 57's fallen actors were not set up");
    return;
  }
  const qel_game::Intro2Type57TumbleOwner& owner = t.falling.front();
  t.scheduler.register_intro2_type57_tumble(owner);
  qel_game::flying_surface_contact::SurfaceContactWorld surface{
      t.store, t.cache, t.fx, testkit::refusing_death_publishers(), t.scheduler, 0};
  time_tumble_contact_pass(
      state, [&] { return t57::contact::resolve_intro2_type57_tumble_contact(surface, {}, owner.entity_id); });
}
BENCHMARK(BM_Type57TumbleContactPass);

// A hit on the live type-57 actor among the fallen, in the opening scene's
// hit sequence.
void BM_Type57Hit(benchmark::State& state) {
  Type57TumbleBenchWorld t;
  if (!t.ready) {
    state.SkipWithError("type 57's actors were not set up");
    return;
  }
  ready_for_tumble_bench_hits(*t.store.find_entity(Type57TumbleBenchWorld::LIVE));
  const qel_game::world_fx::ParticleEntityImpact shot = tumble_bench_shot(Type57TumbleBenchWorld::LIVE);
  std::uint32_t tick = 1000;
  time_tumble_bench_hits(state, [&] {
    const auto o = t57::impact::apply({.cache = t.cache,
                                       .store = t.store,
                                       .fx = t.fx,
                                       .scheduler = t.scheduler,
                                       .publishers = testkit::refusing_death_publishers(),
                                       .tick = ++tick},
                                      shot);
    t.fx.events.clear();
    return o;
  });
}
BENCHMARK(BM_Type57Hit);

}  // namespace

}  // namespace type10_bench

QEL_BENCHMARK_MAIN();
