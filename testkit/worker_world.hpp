#pragma once

// A small running level for the workers: the canonical worker type (type 8)
// as the game reads it, a model store reaching its model 559, a flat
// landscape well above its sea and no factory, and workers born there by
// their authored birth: each wanders about its anchor. Header only.

#include <cstdint>
#include <stdexcept>

#include "qel_game/families/intro2_type8/root.hpp"
#include "qel_game/families/intro2_type8/world.hpp"
#include "qel_game/population/in_play_construction.hpp"
#include "qel_game/population/instance_body.hpp"
#include "testkit/in_play_world.hpp"
#include "testkit/level_one_types.hpp"
#include "testkit/terrain_grid.hpp"

namespace testkit {

struct WorkerWorld {
  InPlayWorld world;
  qel_game::entity::EntityManager& store = world.manager;
  const qel_formats::terrain::TerrainGrid& terrain = *world.level().terrain;
  std::uint8_t sub_d_slots = 0;

  WorkerWorld()
      : world{124,
              {{8, canonical_worker_type()}},
              terrain_grid(flat_terrain(10, -2000)),
              1260,
              {.described = true, .shared_records = true}} {
    using namespace qel_game;
    store.type_metadata[8].surface_effects =
        entity_collision_state::RetailRuntimeValue<entity_collision_state::SurfaceEffects>::known({0, 0});
    world.world_fx.random.state = 0;
  }

  // A worker born from its spawn record (index `id`) at raw (x, z), appended.
  qel_game::entity::Entity& born(std::uint32_t id, std::uint16_t x, std::uint16_t z) {
    using namespace qel_game;
    const auto& m = store.type_metadata.at(8);
    entity::Entity e;
    const std::int16_t y = terrain.bilinear_height_raw(x, z);
    entity::spawn_instance_body(e, id, std::nullopt, &m, &terrain, 8, entity::RawPosition{x, y, z}, 0, m.model_slots);
    e.live = 1;
    e.creation_kind = 1;
    e.authored_spawn_index = id;
    const native_type86::AuthoredPersonRecord record{
        .entity = e,
        .metadata = m,
        .terrain = terrain,
        .preceding = store.entities(),
        .allocation_identity = store.actor_lease(id),
        .entity_id = id,
        .sub_d = entity::in_play_construction::allocate_sub_d(&m, sub_d_slots)};
    native_type86::NativeComponentRecord components;
    components.sub_d_owner.kind = native_type86::Type86SubDOwnerRecord::ABSENT_KIND + 1;
    auto request = native_type86::prepare_authored_person(record, components);
    if (!request) throw std::runtime_error(native_type86::debug_text(request.error()));
    if (auto published = intro2_type8::publish_authored_type8(*request, world.world_fx); !published) {
      throw std::runtime_error(native_type86::debug_text(published.error()));
    }
    // What the construction records for the scheduler's birth adoption.
    e.pending_birth = qel_game::ActorLease{store.actor_lease(id), id};
    store.append_live_entity(std::move(e));
    return *store.find_entity(id);
  }

  qel_game::entity::Entity& worker(std::uint32_t id = 4) { return *store.find_entity(id); }

  // The owner the scheduler takes from the worker's birth.
  qel_game::Intro2Type8Owner owner(std::uint32_t id = 4) {
    auto taken = qel_game::Intro2Type8Owner::take_birth(worker(id));
    if (!taken) throw std::runtime_error("the birth gives no owner");
    return *taken;
  }

  qel_game::intro2_type8::Intro2Type8FrameInputs inputs(std::uint32_t micros = 20'000) {
    return {.resources = &world.cache,
            .world_fx = &world.world_fx,
            .terrain = &terrain,
            .prefix_micros = micros,
            .task_micros = micros,
            .tick = 0};
  }
};

}  // namespace testkit
