#pragma once

// A small world for the native ground families (12, 30, 31 and 76): a store
// whose type table holds the ten types' records as the game reads them, a
// flat landscape, and prepared actors as a level's construction hands them
// to a family constructor. Header only.

#include <cstdint>
#include <optional>
#include <vector>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/ground_family_birth.hpp"
#include "qel_game/families/native_type56/construction.hpp"
#include "qel_game/population/ground_family_births.hpp"
#include "qel_game/population/instance_body.hpp"
#include "testkit/ground_family_types.hpp"
#include "testkit/level_one_types.hpp"

namespace testkit {

// The generator state whose next step leaves `upper` in its upper 16 bits.
inline qel_formats::world_random::WorldRandom drawing(std::uint16_t upper) {
  constexpr std::uint32_t INVERSE_MULTIPLIER = 0xB9B33155u;  // 214013 × this ≡ 1 (mod 2^32)
  return {((std::uint32_t{upper} << 16) - 2531011u) * INVERSE_MULTIPLIER};
}

struct GroundFamilyWorld {
  qel_game::entity::EntityManager store;
  qel_formats::terrain::TerrainGrid terrain;
  qel_formats::world_random::WorldRandom random{12345};

  explicit GroundFamilyWorld(std::uint32_t generation = 7) {
    store.lease_high_word = generation;
    store.type_metadata.resize(130);
    for (const std::uint32_t type : GROUND_FAMILY_TYPES) store.type_metadata[type] = metadata_from_entry(ground_family_type(type));
    // The single types' rows as the level's construction states them.
    std::vector<qel_game::entity::EntityTypeRuntimeMetadata> stated = store.type_metadata;
    for (const std::uint32_t type : SINGLE_TYPE_GROUND_TYPES) stated[type] = metadata_from_entry(ground_family_type(type));
    for (const std::uint32_t type : OPENING_SINGLE_TYPES) stated[type] = metadata_from_entry(ground_family_type(type));
    qel_game::entity::ground_family_births::state_ground_family_types(stated);
    for (const std::uint32_t type : SINGLE_TYPE_GROUND_TYPES) store.type_metadata[type] = stated[type];
    for (const std::uint32_t type : OPENING_SINGLE_TYPES) store.type_metadata[type] = stated[type];
    terrain.cells.assign(qel_formats::terrain::CELL_COUNT, qel_formats::terrain::TerrainCell{4, 0, 0});
  }

  const qel_game::entity::EntityTypeRuntimeMetadata& metadata(std::uint32_t type) const { return store.type_metadata[type]; }

  // The record a level's construction prepares for a spawn of `type`, with
  // what the ground families' construction step adds to it.
  qel_game::entity::Entity prepared(std::uint32_t id, std::uint32_t type, std::optional<std::uint64_t> spawn_index,
                                    float x = 100.0f, float z = 100.0f) const {
    namespace ecs = qel_game::entity_collision_state;
    qel_game::entity::Entity e = qel_game::entity::Entity::unresolved_port_entity(id, 5, type, type);
    e.live = 1;
    e.creation_kind = spawn_index ? 1 : 0;
    e.authored_spawn_index = spawn_index.value_or(0);
    const auto& m = metadata(type);
    for (std::size_t i = 0; i < 4; ++i) e.model_slots[i] = m.model_slots[i];
    e.capability_flags = m.capability_flags;
    e.position = {x, 0.0f, z};
    e.health_state = ecs::RetailRuntimeValue<std::uint32_t>::known(m.initial_health.value_or(0));
    e.sub_j_runtime = qel_game::entity::sub_j_attachment_runtime_from_constructor(m.sub_j);
    e.actor_common_axis = ecs::RetailRuntimeValue<ecs::CommonAxisDescriptor>::known(
        {static_cast<std::int32_t>(m.initializer->raw_dword_at_0xc8), static_cast<std::uint16_t>(m.initializer->raw_dword_at_0xcc)});
    e.scheduler_clock = ecs::RetailRuntimeValue<std::uint32_t>::known(0);
    e.scheduler_step_timer = ecs::RetailRuntimeValue<std::uint32_t>::known(0);
    e.scheduler_secondary_timer = ecs::RetailRuntimeValue<std::uint32_t>::known(0);
    e.scheduler_mode = {.tag = 0, .unit_step = 0};
    return e;
  }

  // As `prepared`, with what the spawn's body takes from its type's record
  // before the family's birth, as the level's construction makes it: the
  // state word its initializer resolves, its impact mass and its damage
  // profile. Hits push and hurt such a body.
  qel_game::entity::Entity spawned(std::uint32_t id, std::uint32_t type, std::optional<std::uint64_t> spawn_index,
                                   float x = 100.0f, float z = 100.0f) const {
    qel_game::entity::Entity e = prepared(id, type, spawn_index, x, z);
    qel_game::entity::Entity body;
    qel_game::entity::spawn_instance_body(body, id, std::nullopt, &metadata(type), &terrain, type,
                                          qel_game::entity::RawPosition::from_packed(e.position_raw()), 0,
                                          metadata(type).model_slots);
    e.state_flags = body.state_flags;
    e.mass = body.mass;
    e.damage_profile = body.damage_profile;
    return e;
  }

  // The constructor input of a prepared actor at its own place.
  qel_game::ground_family_birth::GroundConstructorInput input(qel_game::entity::Entity& e) const {
    const std::uint64_t raw = e.position_raw();
    return {.entity = e,
            .metadata = metadata(e.entity_type),
            .entities = store.entities(),
            .entity_search_words = store.capability_search_words(),
            .entity_type = e.entity_type,
            .spawn_index = e.creation_kind == 1 ? std::optional(e.authored_spawn_index) : std::nullopt,
            .position_raw = raw & 0xFFFF'FFFF'FFFFull,
            .allocation_handle = store.actor_lease(e.id),
            .entity_id = e.id,
            .terrain = &terrain};
  }

  // A type-56 body as a dying type 40's split leaves it (no spawn index, its
  // limbs, its family block), born by its family; not yet in the store.
  std::expected<qel_game::ground_family_birth::BirthReceipt, qel_game::native_type56::construction::Type56Block> publish_split_type56(
      qel_game::entity::Entity& e) {
    e.sub_h_runtime = qel_game::entity_collision_state::RetailOptional<qel_game::sub_h_external_frame::SubHRuntimeState>::known(
        *qel_game::sub_h_external_frame::SubHRuntimeState::create(14));
    qel_game::native_type56::Type56Runtime block;
    block.allocation_handle = store.actor_lease(e.id);
    block.allocation_entity_id = e.id;
    block.entity_type_copy = 56;
    block.start_position_raw = qel_game::wander_near_location::unpack_position_words(e.position_raw());
    return qel_game::native_type56::construction::publish_birth(e, metadata(56), {}, block, random);
  }

  // A child of `family`'s member `member` born during play on `body` at its
  // own place (a hive's child, no creation record), checked against the
  // record of `metadata_type`.
  qel_game::entity::PlayFamilyBirth play_birth(qel_game::entity::PlayBirthFamily family, std::uint32_t member,
                                               qel_game::entity::Entity& body, std::uint32_t metadata_type) const {
    return {.family = family,
            .member = member,
            .body = body,
            .metadata = metadata(metadata_type),
            .entities = store.entities(),
            .allocation_identity = store.actor_lease(body.id),
            .entity_id = body.id,
            .creation = std::nullopt,
            .sub_d_allocation = std::nullopt,
            .placed = qel_game::entity::RawPosition::from_packed(body.position_raw()),
            .ground_runtime = std::nullopt};
  }
};

}  // namespace testkit
