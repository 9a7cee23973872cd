// The type-38 family in a level of its own: 1,000 authored actors of the
// family (the walkers and the turrets in turn) on a flat landscape, each
// born by the family's constructor into its first behaviour. One scheduler
// tick of every actor through the family's entry in the shipped family table
// (the owner's checks, the whole frame, the re-adoption), against 2 µs per
// actor-frame; the metadata check of one record, against 0.4 µs; and one
// birth into a store of 2,000 entities, against 50 µs. Every benchmark
// reports its heap allocations per actor-frame or call.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <vector>

#include "qel_game/families/native_type38/construction.hpp"
#include "qel_game/population/ground_family_births.hpp"
#include "qel_game/scheduler/family_table.hpp"
#include "testkit/in_play_world.hpp"
#include "testkit/terrain_grid.hpp"
#include "testkit/type38_family_types.hpp"
#include "allocation_count.hpp"
#include "bench_main.hpp"

namespace type38_family_bench {

namespace {

namespace ent = qel_game::entity;
namespace sat = qel_game::specialized_actor_task_production;
namespace t38 = qel_game::native_type38;
namespace ecs = qel_game::entity_collision_state;

constexpr std::uint32_t TYPE_COUNT = 130;

std::map<std::uint32_t, testkit::CollisionSpec> type38_records() {
  std::map<std::uint32_t, testkit::CollisionSpec> records;
  for (std::uint8_t slot = 0; slot < t38::TYPE38_SLOTS; ++slot) {
    records[t38::TYPE38_FAMILY_TYPES[slot]] = testkit::type38_family_type(slot);
  }
  return records;
}

// `actors` authored actors of the family, 8 units apart on the flat land.
struct Type38Level {
  testkit::InPlayWorld world{TYPE_COUNT, type38_records(), testkit::terrain_grid(testkit::flat_terrain(10, -2000))};
  std::vector<sat::SpecializedActorTaskOwner> owners;
  const sat::SpecializedActorTaskFamilyOperations* entry = nullptr;
  sat::FamilyTickContext context{.frame_micros = 20000, .tick = 5};

  // The record a level's construction prepares for the actor `id` of `type`.
  ent::Entity prepared(std::uint32_t id, std::uint32_t type, std::uint32_t i) {
    const auto& metadata = world.manager.type_metadata[type];
    ent::Entity e = ent::Entity::unresolved_port_entity(id, 5, type, type);
    e.live = 1;
    e.creation_kind = 1;
    e.authored_spawn_index = i;
    for (std::size_t k = 0; k < 4; ++k) e.model_slots[k] = metadata.model_slots[k];
    e.capability_flags = metadata.capability_flags;
    e.position = {20.0f + 6.0f * static_cast<float>(i % 36), 0.0f, 20.0f + 6.0f * static_cast<float>(i / 36 % 36)};
    e.health_state = ecs::RetailRuntimeValue<std::uint32_t>::known(*metadata.initial_health);
    e.sub_j_runtime = ent::sub_j_attachment_runtime_from_constructor(metadata.sub_j);
    e.actor_common_axis = ecs::RetailRuntimeValue<ecs::CommonAxisDescriptor>::known(
        {static_cast<std::int32_t>(metadata.initializer->raw_dword_at_0xc8),
         static_cast<std::uint16_t>(metadata.initializer->raw_dword_at_0xcc)});
    e.scheduler_clock = ecs::RetailRuntimeValue<std::uint32_t>::known(0);
    e.scheduler_step_timer = ecs::RetailRuntimeValue<std::uint32_t>::known(0);
    e.scheduler_secondary_timer = ecs::RetailRuntimeValue<std::uint32_t>::known(0);
    return e;
  }

  bool born(ent::Entity& e, std::uint32_t i) {
    ent::EntityManager& store = world.manager;
    const qel_game::ground_family_birth::GroundConstructorInput input{
        .entity = e,
        .metadata = store.type_metadata[e.entity_type],
        .entities = store.entities(),
        .entity_type = e.entity_type,
        .spawn_index = i,
        .position_raw = e.position_raw() & 0xFFFF'FFFF'FFFFull,
        .allocation_handle = store.actor_lease(e.id),
        .entity_id = e.id,
        .terrain = &*world.level().terrain};
    return t38::publish_authored_type38(input, world.world_fx.random).has_value();
  }

  explicit Type38Level(std::uint32_t actors) {
    ent::EntityManager& store = world.manager;
    ent::ground_family_births::state_ground_family_types(store.type_metadata);
    const_cast<qel_game::resource_cache::CacheLayer*>(world.cache.level_layer())->level.level_desc.emplace();
    for (std::uint32_t i = 0; i < actors; ++i) {
      ent::Entity e = prepared(10 + i, t38::TYPE38_FAMILY_TYPES[i % t38::TYPE38_SLOTS], i);
      if (born(e, i)) store.append_live_entity(std::move(e));
    }
    entry = sat::shipped_family_table().find(sat::SpecializedActorTaskFamily::NativeType38Family);
    for (const ent::Entity& e : store.entities()) {
      if (auto owner = entry->adopt(store, e)) owners.push_back(std::move(*owner));
    }
    context.world_fx = &world.world_fx;
    context.resource_cache = &world.cache;
  }

  void frame() {
    for (sat::SpecializedActorTaskOwner& owner : owners) {
      sat::FamilyTickResult ticked = entry->tick(world.manager, sat::SpecializedActorTaskOwner(owner), context);
      if (ticked.successor) owner = std::move(*ticked.successor);
    }
  }
};

void BM_Type38FamilyTick1000(benchmark::State& state) {
  Type38Level level(1000);
  if (level.owners.size() != 1000) {
    state.SkipWithError("not every actor was born and adopted");
    return;
  }
  auto frame = [&] {
    level.frame();
    level.world.world_fx.events.clear();
  };
  bench::per_actor_frame_counters(state, frame, level.owners.size(), 2e-6);
}
BENCHMARK(BM_Type38FamilyTick1000);

void BM_Type38AuthenticateMetadata(benchmark::State& state) {
  Type38Level level(0);
  const auto& metadata = level.world.manager.type_metadata[38];
  auto check = [&] { benchmark::DoNotOptimize(t38::authenticate_metadata(0, metadata)); };
  bench::per_actor_frame_counters(state, check, 1, 0.4e-6);
}
BENCHMARK(BM_Type38AuthenticateMetadata);

void BM_Type38BirthInStoreOf2000(benchmark::State& state) {
  Type38Level level(2000);
  std::uint32_t next = 100000;
  auto birth = [&] {
    ent::Entity e = level.prepared(next, 119, 5000 + next);
    benchmark::DoNotOptimize(level.born(e, 5000 + next));
    ++next;
  };
  bench::per_actor_frame_counters(state, birth, 1, 50e-6);
}
BENCHMARK(BM_Type38BirthInStoreOf2000);

}  // namespace

}  // namespace type38_family_bench

QEL_BENCHMARK_MAIN();
