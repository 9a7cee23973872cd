// The walking families 16/128, 58 and 94 among 1,000 entities: the birth of
// a type-16 actor (its checks, its two draws, its placement on the landscape,
// the evidence of the people and the player about it, its record and its
// first behaviour), against 30 µs; the forced behaviour reselection of a born
// type-16 actor that a hit asks for, against 2 µs; a shot's hit on a born
// type-16 actor whose style asks for nothing (the push, checked damage, the
// accepted hit's sound and burst), against 2 µs; the static contact of a
// type-58 actor that takes no part this frame, and of a
// person the type-58 contact turns away, against 0.1 µs. Each reports the
// heap allocations it made per call.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "qel_game/families/intro2_type16/behavior.hpp"
#include "qel_game/families/intro2_type16/impact.hpp"
#include "qel_game/families/intro2_type16/live.hpp"
#include "qel_game/families/intro2_type16/native.hpp"
#include "qel_game/families/intro2_type16/walker_family.hpp"
#include "qel_game/families/intro2_type58/construction.hpp"
#include "qel_game/families/intro2_type58/contact.hpp"
#include "qel_game/world_fx/static_damage.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/empty_model_cache.hpp"
#include "testkit/walker_world.hpp"
#include "testkit/doubles/death_publishers.hpp"
#include "allocation_count.hpp"
#include "bench_main.hpp"

namespace ground16_bench {

namespace {

namespace ent = qel_game::entity;
namespace t16 = qel_game::intro2_type16;

constexpr std::size_t ENTITIES = 1000;
constexpr std::uint32_t ACTOR = 3;

// A walkers' world of 1,000 entities: people and players spread over the
// land away from the actor, the player and a person beside it.
struct CrowdedWalkers : testkit::WalkerWorld {
  CrowdedWalkers() {
    stand(20, 1, 105.0f, 100.0f);
    stand(21, 0x400, 100.0f, 105.0f);
    for (std::uint32_t k = 0; store.entities().size() < ENTITIES - 1; ++k) {
      stand(1000 + k, k % 2 == 0 ? 0x400u : 0u, 20.0f + 4.0f * static_cast<float>(k % 40),
            200.0f + 4.0f * static_cast<float>(k / 40));
    }
  }
};

void BM_Type16BirthIn1000(benchmark::State& state) {
  CrowdedWalkers w;
  const ent::Entity body = w.walker(ACTOR, 16, 12);
  auto born_once = [&] {
    ent::Entity e = body;
    return t16::native::publish_authored_type16(w.input(e), w.random).has_value();
  };
  if (!born_once()) {
    state.SkipWithError("the birth was refused");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(born_once());
  // The birth's own allocations, each on a body built beforehand as the
  // level's construction builds it (a copy of a body does not keep the
  // storage its construction took, so the timed births above count their
  // copies' allocations too).
  std::vector<ent::Entity> bodies;
  for (int k = 0; k < 100; ++k) bodies.push_back(w.walker(ACTOR, 16, 12));
  std::size_t next = 0;
  auto birth_alone = [&] {
    ent::Entity e = std::move(bodies[next++ % bodies.size()]);
    return t16::native::publish_authored_type16(w.input(e), w.random).has_value();
  };
  bench::per_call_counters(state, 30, birth_alone);
}
BENCHMARK(BM_Type16BirthIn1000);

void BM_Type16ReselectionIn1000(benchmark::State& state) {
  CrowdedWalkers w;
  ent::Entity e = w.walker(ACTOR, 16, 12);
  if (!t16::native::publish_authored_type16(w.input(e), w.random)) {
    state.SkipWithError("the birth was refused");
    return;
  }
  constexpr std::uint32_t CARGO_AND_DYING = 0x5000;
  e.state_flags.known_mask |= CARGO_AND_DYING;
  e.state_flags.value &= ~CARGO_AND_DYING;
  w.store.append_live_entity(std::move(e));
  auto reselect = [&] { return t16::behavior::reselect(w.store, ACTOR, 1100, w.random, true).has_value(); };
  if (!reselect()) {
    state.SkipWithError("the reselection was refused");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(reselect());
  bench::per_call_counters(state, 2, reselect);
}
BENCHMARK(BM_Type16ReselectionIn1000);

void BM_Type16HitIn1000(benchmark::State& state) {
  namespace ecs = qel_game::entity_collision_state;
  CrowdedWalkers w;
  ent::Entity e = w.walker(ACTOR, 16, 12);
  const ent::Entity spawned = w.spawned(ACTOR, 16, 12);
  e.state_flags = spawned.state_flags;
  e.mass = spawned.mass;
  e.damage_profile = spawned.damage_profile;
  if (!t16::native::publish_authored_type16(w.input(e), w.random)) {
    state.SkipWithError("the birth was refused");
    return;
  }
  // A style whose hits ask for no new behaviour.
  if (auto* context = e.behavior_context.known_value(); context != nullptr && context->has_value()) {
    if (auto* active = std::get_if<qel_game::entity_behavior::BehaviorStyle>(&(*context)->active_style.style)) {
      active->frame_address = 0x4C7AE0;
    }
  }
  w.store.append_live_entity(std::move(e));
  qel_game::resource_cache::ResourceCache cache = testkit::empty_model_cache(273);
  qel_game::world_fx::WorldFx fx;
  qel_game::specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;
  if (t16::live::hit_owners().adopt(scheduler, w.store, ACTOR)) {
    state.SkipWithError("the owner was refused");
    return;
  }
  qel_game::world_fx::ParticleEntityImpact shot;
  shot.damage_tag = 1;
  shot.target = ACTOR;
  shot.flags = 1 | (10u << 8);
  shot.owner_id = 20;
  shot.source_class = 10;
  shot.velocity_raw = {256, 0, 0};
  shot.set_packet({{1, 0}, {100, 0}});
  const t16::impact::WalkerHitContext context{.cache = cache,
                                              .store = w.store,
                                              .fx = fx,
                                              .scheduler = scheduler,
                                              .publishers = testkit::refusing_death_publishers(),
                                              .tick = 1100};
  auto hit = [&] {
    // Its health back each time, so that no hit is lethal.
    w.store.find_entity(ACTOR)->health_state = ecs::RetailRuntimeValue<std::uint32_t>::known(12000);
    const bool applied = t16::impact::apply(context, shot).is_applied();
    fx.clear();
    return applied;
  };
  if (!hit()) {
    state.SkipWithError("the hit was refused");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(hit());
  bench::per_call_counters(state, 2, hit);
}
BENCHMARK(BM_Type16HitIn1000);

// The contact pass asks every entity; argument 0: a born type-58 actor
// held as cargo (in a cache whose models have no collision extent), 1: a
// person at the end of the store.
void BM_Type58EarlyExitContactIn1000(benchmark::State& state) {
  namespace contact = qel_game::intro2_type58::contact;
  CrowdedWalkers w;
  ent::Entity e = w.walker(ACTOR, 58, 12);
  const std::vector<qel_formats::anim_frames::AnimFrameRecord> objects;
  if (!qel_game::intro2_type58::construction::publish_authored_type58(w.input(e), objects, w.random)) {
    state.SkipWithError("the birth was refused");
    return;
  }
  e.state_flags.known_mask = 0xFFFFFFFF;
  e.state_flags.value |= 0x9000;  // scanning, but held as cargo
  w.store.append_live_entity(std::move(e));
  qel_game::resource_cache::ResourceCache cache = testkit::empty_model_cache(273);
  qel_game::world_fx::WorldFx fx;
  qel_game::static_damage::StaticDamageScheduler statics;
  qel_game::specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;
  const qel_game::native_ground_actor::contact::StaticContactFamilies families;
  contact::ContactWorld world{.manager = w.store,
                              .cache = cache,
                              .fx = fx,
                              .static_damage = statics,
                              .scheduler = scheduler,
                              .families = families};
  const std::uint32_t id = state.range(0) == 0 ? ACTOR : w.store.entities().back().id.value();
  auto touch = [&] {
    return contact::resolve_intro2_type58_static_contact(world, id).kind ==
           contact::Intro2Type58ContactOutcome::Kind::Ineligible;
  };
  if (!touch()) {
    state.SkipWithError("the contact was not turned away");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(touch());
  bench::per_call_counters(state, 0.1, touch);
}
BENCHMARK(BM_Type58EarlyExitContactIn1000)->Arg(0)->Arg(1);

}  // namespace

}  // namespace ground16_bench

QEL_BENCHMARK_MAIN();
