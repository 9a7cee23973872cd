#pragma once

// A small running level for the native persons: the four-choice persons'
// four types' records and the type-123 record as the game reads them (in the
// level's layer and the game's type table), a model store reaching the
// diver-workers' model 1249, a flat
// landscape well above its sea, and persons born there by the birth the
// level's construction runs. Header only.

#include <cstdint>
#include <map>
#include <stdexcept>

#include "qel_game/families/native_type123/birth.hpp"
#include "qel_game/families/native_type86/birth.hpp"
#include "qel_game/families/native_type86/world.hpp"
#include "qel_game/population/in_play_construction.hpp"
#include "qel_game/population/instance_body.hpp"
#include "testkit/four_choice_person.hpp"
#include "testkit/type123_person.hpp"
#include "testkit/in_play_world.hpp"
#include "testkit/terrain_grid.hpp"

namespace testkit {

struct FourChoiceWorld {
  static constexpr std::uint32_t TYPE_COUNT = 124;
  static constexpr std::size_t MODELS = 1260;

  static std::map<std::uint32_t, CollisionSpec> records() {
    using P = qel_game::native_type86::NativeFourChoiceProfile;
    std::map<std::uint32_t, CollisionSpec> r;
    for (const P p : {P::Type78, P::Type86, P::Type95, P::DiverWorker}) {
      r[qel_game::native_type86::profile_values(p).entity_type] = four_choice_person_type(p);
    }
    r[qel_game::native_type123::TYPE123] = type123_person_type();
    return r;
  }

  InPlayWorld world;
  qel_game::entity::EntityManager& store = world.manager;
  const qel_formats::terrain::TerrainGrid& terrain = *world.level().terrain;
  qel_formats::world_random::WorldRandom& random = world.world_fx.random;
  std::uint8_t sub_d_slots = 0;

  FourChoiceWorld()
      : world{TYPE_COUNT,
              records(),
              terrain_grid(flat_terrain(10, -2000)),
              MODELS,
              {.described = true, .shared_records = true}} {
    qel_game::native_type86::state_person_types(store.type_metadata);
    qel_game::native_type123::state_type123(store.type_metadata);
    random.state = 0;
  }

  // A person of `type` born at raw (x, z) with id `id` and appended.
  qel_game::entity::Entity& born(std::uint32_t id, std::uint32_t type, std::uint16_t x, std::uint16_t z) {
    const auto& m = store.type_metadata.at(type);
    qel_game::entity::Entity e;
    const std::int16_t y = terrain.bilinear_height_raw(x, z);
    qel_game::entity::spawn_instance_body(e, id, std::nullopt, &m, &terrain, type, qel_game::entity::RawPosition{x, y, z},
                                          0, m.model_slots);
    e.live = 1;
    e.creation_kind = 1;
    e.authored_spawn_index = id;
    const qel_game::native_type86::AuthoredPersonRecord record{
        .entity = e,
        .metadata = m,
        .terrain = terrain,
        .preceding = store.entities(),
        .allocation_identity = store.actor_lease(id),
        .entity_id = id,
        .sub_d = qel_game::entity::in_play_construction::allocate_sub_d(&m, sub_d_slots)};
    const auto published = type == qel_game::native_type123::TYPE123
                               ? qel_game::native_type123::publish_authored_type123_person(record, world.world_fx)
                               : qel_game::native_type86::publish_authored_person(record, world.world_fx);
    if (!published) throw std::runtime_error(qel_game::native_type86::debug_text(published.error()));
    store.append_live_entity(std::move(e));
    return *store.find_entity(id);
  }

  qel_game::entity::Entity& person(std::uint32_t id) { return *store.find_entity(id); }

  // The owner the scheduler takes from the person's birth.
  qel_game::Type86Owner owner(std::uint32_t id) {
    auto taken = qel_game::native_type86::take_birth(person(id));
    if (!taken) throw std::runtime_error("the birth gives no owner");
    return *taken;
  }

  // The owner the scheduler takes from a type-123 person's birth.
  qel_game::Type123Owner type123_owner(std::uint32_t id) {
    auto taken = qel_game::native_type123::take_birth(person(id));
    if (!taken) throw std::runtime_error("the birth gives no owner");
    return *taken;
  }

  qel_game::native_type86::Type86TickContext context(std::uint32_t micros = 20'000) {
    return {.resources = &world.cache,
            .world_fx = &world.world_fx,
            .terrain = &terrain,
            .prefix_micros = micros,
            .task_micros = micros,
            .tick = 0};
  }
};

}  // namespace testkit
