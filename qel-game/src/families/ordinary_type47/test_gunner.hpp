#pragma once

// The authored gunner the death and dying tests start from: its type with
// the death sound stated, and the gunner built at its spawn and published in
// its first behaviour (Guard Location from the generator state 1).

#include <gtest/gtest.h>

#include "qel_game/families/common/chase_target.hpp"
#include "qel_game/families/ordinary_type47/death.hpp"
#include "qel_game/families/shared_type47/publication.hpp"
#include "qel_game/families/shared_type47/records.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/type47_type.hpp"

namespace qel_game::ordinary_type47::test_gunner {

inline entity_collision_state::EntityTypeRuntimeMetadata dying_type() {
  entity_collision_state::EntityTypeRuntimeMetadata m = testkit::type47_metadata();
  m.common_dying.death_sound_tag = 1;
  m.common_dying.death_sound_id = TYPE47_DEATH_SOUND;
  m.common_dying.death_sound_attachment = 0;
  return m;
}

inline void add_authored_gunner(entity::EntityManager& store, const entity_collision_state::EntityTypeRuntimeMetadata& metadata,
                                const qel_formats::terrain::TerrainGrid& terrain, world_fx::WorldFx& fx, std::uint32_t id,
                                std::uint64_t spawn, std::uint16_t x, std::uint16_t z) {
  namespace s47 = shared_type47;
  entity::Entity e;
  e.id = id;
  e.entity_type = 47;
  e.authored_spawn_index = spawn;
  e.capability_flags = s47::TYPE47_GUNNER_KIND;
  e.mass = s47::TYPE47_MASS;  // as the level's construction gives it from the type
  e.model_slots = {s47::TYPE47_MODEL, s47::TYPE47_MODEL, s47::TYPE47_MODEL, s47::TYPE47_MODEL};
  e.sub_d_allocation = entity::SubDAllocation{3, 64, 512, 256, 0};
  e.set_position_raw(x | std::uint64_t{z} << 32);
  s47::prepare_type47_construction(e, metadata);  // its death sound from the type
  fx.random.state = 1;
  const s47::Type47PublicationInput input{
      .entity = e,
      .entity_id = id,
      .record = {.entity_type = 47, .spawn_index = spawn, .position_raw = x | std::uint64_t{z} << 32,
                 .cell = static_cast<std::uint16_t>((x >> 8) << 8 | (z >> 8))},
      .terrain = &terrain,
      .metadata = metadata,
      .allocation_stamp = store.actor_lease(id),
      .cohort = {3, 3},
      .steering = chase_target::TYPE47_SUB_D,
      .steering_extras = {}};
  EXPECT_TRUE(s47::publish_authored_type47(input, fx.random));
  store.append_live_entity(std::move(e));
}

// Flat land, the dying type (or `type`) and the first world's gunner `id` at
// spawn 12, born in Guard Location, without the authored construction record.
struct LevelOneGunnerWorld {
  entity::EntityManager store;
  world_fx::WorldFx fx{};
  entity_collision_state::EntityTypeRuntimeMetadata metadata;
  qel_formats::terrain::TerrainGrid terrain;

  explicit LevelOneGunnerWorld(std::uint32_t id, entity_collision_state::EntityTypeRuntimeMetadata type = dying_type())
      : metadata(std::move(type)) {
    store.fresh_level_one_construction = true;
    store.type_metadata.resize(48);
    store.type_metadata[47] = metadata;
    terrain.cells.assign(qel_formats::terrain::CELL_COUNT, {0, 0, 0});
    add_authored_gunner(store, metadata, terrain, fx, id, 12, 0x4D80, 0x3A80);
    store.find_entity(id)->native_type47_construction.reset();
  }
};

}  // namespace qel_game::ordinary_type47::test_gunner
