#pragma once

// A small running level for the births during play: a collision table written
// from one blueprint per entity type (the others plain), a terrain, the
// system models 0 to 399, and an entity store whose type table is the
// level's own, with native allocation on. Header only: the test kit itself
// does not link the game component.

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "qel_formats/collision.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/data/level.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/collision_writer.hpp"
#include "testkit/terrain_grid.hpp"

namespace testkit {

// A record with the same model in all four slots and one Always choice of
// weight 1 naming `behavior_class`.
inline CollisionSpec single_choice_type(std::uint16_t model, std::uint32_t behavior_class) {
  CollisionSpec record;
  for (std::size_t slot = 0; slot < 4; ++slot) record.u16_at(12 + 2 * slot, model);
  record.trailer = {{1, 1, behavior_class}};
  return record;
}

// The first release's exploding ring (type 60): model 243 in every slot, one
// Always choice of class 48, health 1, mass 1 and the capability word 64.
inline CollisionSpec exploding_ring_type() {
  CollisionSpec record = single_choice_type(243, 48);
  record.u16_at(4, 1);
  record.u32_at(8, 64);
  record.u32_at(20, 1);
  return record;
}

// `record` with the lifetime base word (a weapon's lifetime; a rocket's speed).
inline CollisionSpec with_lifetime(CollisionSpec record, std::uint16_t base) {
  record.u16_at(0x80, base);
  return record;
}

// What a refused birth leaves as it found it: the store's entities and next
// id, and (unless the refusal came after the allocation) the allocation counter.
struct StoreMark {
  std::size_t entities = 0;
  std::uint32_t next_entity_id = 0;
  std::uint16_t allocation_counter = 0;
  friend bool operator==(const StoreMark&, const StoreMark&) = default;
};

// What an in-play level holds beyond its records and terrain.
struct InPlayLevelShape {
  // The level has an empty description: no spawns, every header word zero.
  bool described = false;
  // The game's type table (the system overlay's) holds the level's records,
  // as the game's own data has it.
  bool shared_records = false;
};

struct InPlayWorld {
  qel_game::resource_cache::ResourceCache cache;
  qel_game::entity::EntityManager manager;
  qel_game::world_fx::WorldFx world_fx;

  // `type_count` records (types 0 to type_count - 1), each from its blueprint
  // when one is given.
  InPlayWorld(std::size_t type_count, const std::map<std::uint32_t, CollisionSpec>& blueprints,
              qel_formats::terrain::TerrainGrid terrain, std::size_t system_models = 400, InPlayLevelShape shape = {})
      : cache(loaded_cache(in_play_level(type_count, blueprints, std::move(terrain), shape), system_models, shape)) {
    for (const auto& entry : level().collision->entries) {
      manager.type_metadata.push_back(qel_game::entity::EntityTypeRuntimeMetadata::from_section12(entry));
    }
    manager.native_allocation = true;
    manager.allocation_base = 3;
    manager.lease_high_word = 7;
  }

  const qel_game::level::LevelState& level() const { return cache.level_layer()->level; }

  // The store as a refusal must leave it; `allocated`: the allocation step had passed.
  StoreMark store_mark(bool allocated = false) const {
    return {manager.entities().size(), manager.next_entity_id,
            static_cast<std::uint16_t>(manager.allocation_counter - (allocated ? 1 : 0))};
  }

  // A live entity of this machine, with an allocation handle.
  qel_game::entity::Entity& add_actor(std::uint32_t id, std::uint32_t type) {
    auto actor = qel_game::entity::Entity::unresolved_port_entity(id, 5, type, type);
    actor.allocation_handle = 1;
    actor.state_flags.commit(0x80000000u, 0);
    manager.append_live_entity(std::move(actor));
    return manager.entities().back();
  }

 private:
  static qel_game::level::LevelState in_play_level(std::size_t type_count,
                                                   const std::map<std::uint32_t, CollisionSpec>& blueprints,
                                                   qel_formats::terrain::TerrainGrid terrain, InPlayLevelShape shape) {
    CollisionWriter writer;
    for (std::uint32_t type = 0; type < type_count; ++type) {
      const auto found = blueprints.find(type);
      writer.entry(found != blueprints.end() ? found->second : CollisionSpec{});
    }
    qel_game::level::LevelState level;
    level.name = "in-play level";
    level.collision = *qel_formats::collision::parse_collision(writer.section().payload);
    level.terrain = std::move(terrain);
    if (shape.described) level.level_desc.emplace();
    return level;
  }
  static qel_game::resource_cache::ResourceCache loaded_cache(qel_game::level::LevelState level, std::size_t models,
                                                              InPlayLevelShape shape) {
    std::vector<qel_game::level::LevelState> preload = system_overlay(models);
    if (shape.shared_records) preload.front().collision = level.collision;
    qel_game::resource_cache::ResourceCache cache(std::move(preload));
    cache.append_level(std::move(level));
    return cache;
  }
  static std::vector<qel_game::level::LevelState> system_overlay(std::size_t models) {
    qel_game::level::LevelState overlay;
    overlay.name = "system models";
    overlay.system_id = 2;
    overlay.models.emplace();
    overlay.models->entries.resize(models);
    for (std::size_t i = 0; i < models; ++i) overlay.models->entries[i].index = i;
    std::vector<qel_game::level::LevelState> preload;
    preload.push_back(std::move(overlay));
    return preload;
  }
};

}  // namespace testkit
