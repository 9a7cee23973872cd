#pragma once

// A small running level for types 43 and 35: a collision table holding the
// two types' records as the game reads them (in the level's layer and the
// game's type table), the models they use, a flat landscape, and actors
// prepared as a level's construction hands them to their birth, or born and
// in the store. Header only.

#include <cstdint>
#include <map>
#include <stdexcept>

#include "qel_game/actors/hover.hpp"
#include "qel_game/families/native_type43/native.hpp"
#include "qel_game/population/instance_body.hpp"
#include "testkit/in_play_world.hpp"
#include "testkit/terrain_grid.hpp"
#include "testkit/type43_types.hpp"

namespace testkit {

struct Type43World {
  static constexpr std::uint32_t TYPE_COUNT = 130;
  static constexpr std::size_t MODELS = 1200;  // type 43 walks with model 1185

  // The two types' records, with `others` beside them.
  static std::map<std::uint32_t, CollisionSpec> records(std::map<std::uint32_t, CollisionSpec> others = {}) {
    for (const std::uint32_t type : TYPE43_TYPES) others[type] = type43_family_type(type);
    return others;
  }

  InPlayWorld world;
  qel_game::entity::EntityManager& store = world.manager;
  const qel_formats::terrain::TerrainGrid& terrain = *world.level().terrain;
  qel_formats::world_random::WorldRandom& random = world.world_fx.random;

  // `others`: the records of further types the level holds.
  explicit Type43World(std::map<std::uint32_t, CollisionSpec> others = {})
      : world{TYPE_COUNT,
              records(std::move(others)),
              terrain_grid(flat_terrain(10, -2000)),
              MODELS,
              {.described = true, .shared_records = true}} {
    random.state = 0;
  }

  const qel_game::entity::EntityTypeRuntimeMetadata& metadata(std::uint32_t type) const { return store.type_metadata[type]; }

  // The body a spawn of `type` at raw (x, z) is built as, with what the
  // construction path gives it before the birth.
  qel_game::entity::Entity prepared(std::uint32_t id, std::uint32_t type, std::uint16_t x = 0x6400,
                                    std::uint16_t z = 0x6400) const {
    namespace ecs = qel_game::entity_collision_state;
    const auto& m = metadata(type);
    qel_game::entity::Entity e;
    // Its record stands at the terrain's height there.
    const std::int16_t y = terrain.bilinear_height_raw(x, z);
    qel_game::entity::spawn_instance_body(e, id, std::nullopt, &m, &terrain, type, qel_game::entity::RawPosition{x, y, z},
                                          0, m.model_slots);
    e.live = 1;
    e.creation_kind = 1;
    e.authored_spawn_index = id;
    e.health_state = ecs::RetailRuntimeValue<std::uint32_t>::known(m.initial_health.value_or(0));
    e.sub_j_runtime = qel_game::entity::sub_j_attachment_runtime_from_constructor(m.sub_j);
    e.actor_common_axis = ecs::RetailRuntimeValue<ecs::CommonAxisDescriptor>::known(
        {static_cast<std::int32_t>(m.initializer->raw_dword_at_0xc8), 1});
    e.scheduler_clock = ecs::RetailRuntimeValue<std::uint32_t>::known(0);
    e.scheduler_step_timer = ecs::RetailRuntimeValue<std::uint32_t>::known(0);
    e.scheduler_secondary_timer = ecs::RetailRuntimeValue<std::uint32_t>::known(0);
    e.scheduler_mode = {.tag = 0, .unit_step = 0};
    qel_game::native_type43::native::prepare_construction(e, *qel_game::native_type43::variant_of_type(type), m);
    return e;
  }

  // The birth input of a prepared actor, as its own spawn record gives it.
  qel_game::native_type43::native::Type43BirthInput input(qel_game::entity::Entity& e, std::uint32_t surface_bits = 0) const {
    const std::uint64_t raw = e.position_raw();
    return {.entity = e,
            .metadata = metadata(e.entity_type),
            .record_type = e.entity_type,
            .spawn_index = e.authored_spawn_index,
            .x = static_cast<std::uint16_t>(raw),
            .z = static_cast<std::uint16_t>(raw >> 32),
            .pose = {qel_game::hover::heading_word_from_radians(e.heading), static_cast<std::uint16_t>(e.attitude),
                     static_cast<std::uint16_t>(e.attitude >> 16)},
            .terrain = terrain,
            .allocation = store.actor_lease(e.id),
            .expected_id = e.id,
            .surface_bits = surface_bits};
  }

  // A born actor, appended to the store.
  qel_game::entity::Entity& born(std::uint32_t id, std::uint32_t type, std::uint16_t x = 0x6400, std::uint16_t z = 0x6400) {
    qel_game::entity::Entity e = prepared(id, type, x, z);
    if (!qel_game::native_type43::native::publish_authored_type43(input(e), random)) {
      throw std::logic_error("a prepared type-43 actor is born");
    }
    store.append_live_entity(std::move(e));
    return *store.find_entity(id);
  }
};

}  // namespace testkit
