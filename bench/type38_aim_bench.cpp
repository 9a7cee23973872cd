// The type-38 family's guns in a store of 1,000 of its actors, each born by
// the family's constructor with the game's type table holding the family's
// records. One walker pursues a target standing ahead of it: its aim tick of
// a 600,000 µs frame (which always fires, two shots) against 2 µs, and the
// drain of 32 queued shots into the world's projectiles against 10 µs; a
// particle's hit on one of them (knock-back, damage, sound) against 2 µs. Each
// benchmark reports its heap allocations per call; the aim tick refuses
// nothing, so every call is timed in full.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "qel_game/actors/hover.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/native_type38/impact.hpp"
#include "qel_game/families/native_type38/tasks.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/static_damage.hpp"
#include "qel_game/families/native_type38/aim.hpp"
#include "qel_game/families/native_type38/construction.hpp"
#include "qel_game/population/ground_family_births.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/chasing_walker.hpp"
#include "testkit/extent_models.hpp"
#include "testkit/ground_family_world.hpp"
#include "testkit/type38_family_types.hpp"
#include "testkit/doubles/death_publishers.hpp"
#include "allocation_count.hpp"
#include "bench_main.hpp"

namespace type38_aim_bench {

namespace {

namespace ent = qel_game::entity;
namespace t38 = qel_game::native_type38;
using qel_game::actor_task_owner::ActorTaskSlot;
using qel_game::shot_request::GenericEmitterAppendRequest;

constexpr std::uint32_t ACTORS = 1000;
constexpr std::uint32_t FIRST_ID = 10;
constexpr std::uint32_t SHOOTER = FIRST_ID + 500;
constexpr std::uint32_t TARGET = 5000;

// 1,000 walkers of type 38 on the family's rows; the shooter pursues TARGET,
// 1,024 raw units ahead of it.
struct Type38Guns : testkit::GroundFamilyWorld {
  qel_game::world_fx::WorldFx fx;
  bool ready = false;

  Type38Guns() {
    for (std::uint8_t slot = 0; slot < t38::TYPE38_SLOTS; ++slot)
      store.type_metadata[t38::TYPE38_FAMILY_TYPES[slot]] = testkit::metadata_from_entry(testkit::type38_family_type(slot));
    std::vector<ent::EntityTypeRuntimeMetadata> stated = store.type_metadata;
    ent::ground_family_births::state_ground_family_types(stated);
    store.type_metadata = std::move(stated);
    for (std::uint32_t i = 0; i < ACTORS; ++i) {
      const std::uint32_t id = FIRST_ID + i;
      ent::Entity e = prepared(id, 38, id, 20.0f + 6.0f * static_cast<float>(i % 36),
                               20.0f + 6.0f * static_cast<float>(i / 36));
      if (!t38::publish_authored_type38(input(e), random)) return;
      e.heading = 0.0f;
      e.attitude = 0;
      store.append_live_entity(std::move(e));
    }
    ent::Entity& shooter = *store.find_entity(SHOOTER);
    testkit::make_chaser(shooter, {}, TARGET, 0);
    shooter.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
    if (!t38::aim::ensure_type38_family_aim_runtime(shooter, metadata(38))) return;
    const auto forward = qel_game::hover::HoverBasis::from_angle_words(0, 0, 0).forward;
    const std::uint64_t raw = shooter.position_raw();
    qel_game::wander_near_location::RawPositionWords at{};
    for (int k = 0; k < 3; ++k) {
      const auto own = static_cast<std::int32_t>(static_cast<std::uint16_t>(raw >> (16 * k)));
      at[k] = static_cast<std::uint16_t>(own + static_cast<std::int32_t>((std::int64_t{forward[k]} * 1024) >> 31));
    }
    store.append_live_entity(testkit::chase_target_entity(TARGET, at));
    shooter.state_flags.commit(1u << 31, 0);
    ready = true;
  }
  ent::Entity& shooter() { return *store.find_entity(SHOOTER); }
};

void BM_Type38AimTickWithShots(benchmark::State& state) {
  Type38Guns guns;
  if (!guns.ready) {
    state.SkipWithError("the family's actors were not all born");
    return;
  }
  guns.shooter().native_aim->shots.reserve(8);
  bool refused = false;
  auto tick = [&] {
    const auto ticked = t38::aim::tick_type38_family_aim(false, guns.store, guns.fx, SHOOTER, 600000, guns.metadata(38));
    refused = refused || !ticked || ticked->shots_appended != 2;
    ent::Entity& shooter = guns.shooter();
    shooter.native_aim->shots.clear();
    shooter.type38_allocation->cadence = 0;
    guns.fx.events.clear();
  };
  tick();
  if (refused) {
    state.SkipWithError("the aim tick did not fire its two shots");
    return;
  }
  bench::per_actor_frame_counters(state, tick, 1, 2e-6);
  if (refused) state.SkipWithError("an aim tick was refused while timed");
}
BENCHMARK(BM_Type38AimTickWithShots);

void BM_Type38DrainOf32Shots(benchmark::State& state) {
  Type38Guns guns;
  if (!guns.ready) {
    state.SkipWithError("the family's actors were not all born");
    return;
  }
  GenericEmitterAppendRequest shot{};
  shot.speed = 1500;
  shot.method = 10;
  shot.source_id = shot.owner_id = SHOOTER;
  shot.direction = {0x7FFF'FFFF, 0, 0};
  const std::vector<GenericEmitterAppendRequest> queued(32, shot);
  bool refused = false;
  auto drain = [&] {
    guns.shooter().native_aim->shots = queued;
    const auto drained = t38::aim::drain_type38_family_shots(guns.store, guns.fx, {}, SHOOTER);
    refused = refused || !drained || *drained != 32;
  };
  drain();
  if (refused) {
    state.SkipWithError("the drain did not take its 32 shots");
    return;
  }
  bench::per_actor_frame_counters(state, drain, 1, 10e-6);
}
BENCHMARK(BM_Type38DrainOf32Shots);

// One of the walkers with the impact mass and damage profile the level's body
// takes from its type's record, in the style it was born in without a hit
// callback, owned by the scheduler and hit by a plain shot that its profile
// lets through; its health and push are put back after each hit.
void BM_Type38FamilyHit(benchmark::State& state) {
  Type38Guns guns;
  if (!guns.ready) {
    state.SkipWithError("the family's actors were not all born");
    return;
  }
  constexpr std::uint32_t STRUCK = FIRST_ID + 250;
  constexpr std::size_t FAMILY_MODELS = 1200;
  qel_game::resource_cache::ResourceCache cache{testkit::extent_model_overlays(FAMILY_MODELS)};
  qel_game::specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;
  qel_game::static_damage::StaticDamageScheduler static_damage;
  ent::Entity& struck = *guns.store.find_entity(STRUCK);
  // What the level's body for the spawn takes from the type's record.
  struck.mass = guns.metadata(38).mass;
  struck.damage_profile = guns.metadata(38).raw_block_at_0x18;
  auto& context = **struck.behavior_context.known_value();
  const qel_game::entity_behavior::BehaviorStyle* active = context.active_style.audited();
  qel_game::entity_behavior::BehaviorStyle style = active != nullptr ? *active : qel_game::entity_behavior::BehaviorStyle{};
  style.impact_callback_address.reset();
  context.active_style.style = style;
  auto owner = t38::adopt_type38_family(guns.store, STRUCK);
  if (!owner) {
    state.SkipWithError("the struck actor was not adopted");
    return;
  }
  scheduler.register_type38_family(std::move(*owner));
  const ent::Entity kept = struck;
  qel_game::world_fx::ParticleEntityImpact hit;
  hit.damage_tag = 1;
  hit.target = STRUCK;
  hit.flags = 1 | (46u << 8);
  hit.owner_id = 1;
  hit.source_class = 10;
  hit.velocity_raw = {200, 0, -100};
  hit.set_packet({{2, 0}, {7000, 0}});
  const qel_game::shared_actor_impact::PlayingActorHitContext playing{
      .cache = cache,
      .store = guns.store,
      .fx = guns.fx,
      .scheduler = scheduler,
      .publishers = testkit::refusing_death_publishers(),
      .static_damage = &static_damage,
      .stamp = 1};
  bool refused = false;
  auto one_hit = [&] {
    refused = refused || !t38::impact::apply_playing_type38_family_particle_hit(playing, hit).is_applied();
    ent::Entity& e = *guns.store.find_entity(STRUCK);
    e.health_state = kept.health_state;
    e.velocity = kept.velocity;
    e.heading = kept.heading;
    guns.fx.events.clear();
  };
  one_hit();
  if (refused) {
    state.SkipWithError("the hit was refused");
    return;
  }
  bench::per_actor_frame_counters(state, one_hit, 1, 2e-6);
  if (refused) state.SkipWithError("a hit was refused while timed");
}
BENCHMARK(BM_Type38FamilyHit);

}  // namespace

}  // namespace type38_aim_bench

QEL_BENCHMARK_MAIN();
