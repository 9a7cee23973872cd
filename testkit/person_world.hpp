#pragma once

// A small level for the birth of people: the first release's level-one
// person record, a hilly terrain, blank person records as the level's
// construction hands them over, and the entities a person may see near it.

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_construction.hpp"
#include "testkit/level_one_types.hpp"
#include "testkit/terrain_grid.hpp"
#include "testkit/world_random.hpp"

namespace testkit {

struct PersonWorld {
  qel_game::entity_collision_state::EntityTypeRuntimeMetadata metadata = metadata_from_entry(level_one_person_type());
  qel_formats::terrain::TerrainGrid terrain = hills();
  std::vector<qel_game::entity::Entity> live;

  // Heights that differ from cell to cell, so that a person placed between
  // cells stands on an interpolated height.
  static qel_formats::terrain::TerrainGrid hills() {
    TerrainSpec land = flat_terrain(0, -4000);
    for (std::size_t i = 0; i < land.cells.size(); ++i) land.cells[i][0] = static_cast<std::uint8_t>((i * 7 + i / 256) % 11);
    return terrain_grid(land);
  }

  // The blank record of a person about to be built.
  qel_game::entity::Entity blank(std::uint32_t id, std::optional<std::uint64_t> spawn,
                                 std::array<std::uint16_t, 3> pose = {}) const {
    auto e = qel_game::entity::Entity::unresolved_port_entity(id, 5, 9, 9);
    e.live = 1;
    e.creation_kind = spawn ? 1 : 0;
    e.authored_spawn_index = spawn.value_or(0);
    e.model_slots = {558, 558, 558, 558};
    e.heading = qel_game::hover::radians_from_heading_word(pose[0]);
    e.attitude = std::uint32_t{pose[1]} | std::uint32_t{pose[2]} << 16;
    return qel_game::ordinary_type9_construction::fresh_person_record(std::move(e), metadata);
  }

  static qel_game::entity::NativeCreationRecord creation(std::optional<std::uint64_t> spawn, std::uint16_t x,
                                                         std::uint16_t z, std::array<std::uint16_t, 3> pose = {}) {
    qel_game::entity::NativeCreationRecord c;
    c.kind = spawn ? 1 : 0;
    c.authored_spawn_index = spawn.value_or(0);
    c.entity_type = 9;
    c.x = x;
    c.z = z;
    c.pose = pose;
    return c;
  }

  qel_game::ordinary_type9_construction::OrdinaryType9ConstructionRequest request(
      std::uint32_t id, std::optional<std::uint64_t> spawn, std::uint16_t x, std::uint16_t z,
      std::array<std::uint16_t, 3> pose = {}) const {
    return {.entity = blank(id, spawn, pose),
            .creation = creation(spawn, x, z, pose),
            .metadata = metadata,
            .live_entities = live,
            .terrain = terrain,
            .allocation_handle = std::uint64_t{7} << 32 | id,
            .entity_id = id,
            .allocation_counter = 0,
            .allocation_counter_low = 0,
            .sub_d_frame_owner = {},
            .surface_bits = 0};
  }

  // An entity a person may see: its capability bits (8 a baddie, 1 the
  // player, 32 a base) at a raw position.
  qel_game::entity::Entity& add_other(std::uint32_t id, std::uint32_t flags, std::uint16_t x, std::uint16_t z,
                                      std::optional<std::uint64_t> spawn = std::nullopt) {
    auto e = qel_game::entity::Entity::unresolved_port_entity(id, 5, 1, 1);
    e.live = 1;
    e.creation_kind = spawn ? 1 : 0;
    e.authored_spawn_index = spawn.value_or(0);
    e.capability_flags = flags;
    e.state_flags = {0x1, 0xFFFFFFFF};
    e.attached_entity_handle = qel_game::entity_collision_state::RetailRuntimeValue<std::optional<std::uint32_t>>::known(std::nullopt);
    e.set_position_raw(std::uint64_t{x} | std::uint64_t{z} << 32);
    live.push_back(std::move(e));
    return live.back();
  }
};

// A store of the first world holding one person built at raw (x, z) by its
// construction (the store's lease word 7, the level-one person metadata as
// type 9's); with `keep_record`, the level's record of its first production
// too, as a level keeps it until the scheduler adopts the person.
inline qel_game::entity::EntityManager built_person_store(std::uint32_t id, std::uint16_t x, std::uint16_t z,
                                                          bool keep_record = false) {
  PersonWorld w;
  qel_formats::world_random::WorldRandom random{5};
  auto built = qel_game::ordinary_type9_construction::construct_ordinary_type9(w.request(id, 9, x, z), random);
  if (!built) throw std::runtime_error("the person builds");
  qel_game::entity::EntityManager store;
  store.lease_high_word = 7;
  store.type_metadata.resize(10);
  store.type_metadata[9] = w.metadata;
  // The level's construction gives every body its type's damage profile.
  built->entity.damage_profile = w.metadata.raw_block_at_0x18;
  store.append_live_entity(std::move(built->entity));
  if (keep_record) store.initial_people_records.push_back(built->owner);
  return store;
}

// A generator state whose draws after `skip` others give `word` (r >> 16).
inline std::uint32_t random_state_for_word(std::uint16_t word, int skip = 0) {
  std::uint32_t state = world_random_state_before(std::uint32_t{word} << 16);
  for (int i = 0; i < skip; ++i) state = world_random_state_before(state);
  return state;
}

// Far-off bystanders (type 5, every state bit resolved and none set) added to
// `store` with ids from `first_id` on until it holds `size` entities: the
// crowd a person's searches walk past.
inline void fill_with_bystanders(qel_game::entity::EntityManager& store, std::size_t size, std::uint32_t first_id) {
  for (std::uint32_t id = first_id; store.entities().size() < size; ++id) {
    qel_game::entity::Entity bystander;
    bystander.id = id;
    bystander.entity_type = 5;
    bystander.live = 1;
    bystander.position = {-100.0f, 0.0f, -100.0f};
    bystander.state_flags = {0, 0xFFFF'FFFF};
    store.append_live_entity(bystander);
  }
}

}  // namespace testkit
