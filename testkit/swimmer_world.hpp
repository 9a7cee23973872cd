#pragma once

// A campaign world holding fish and sharks, built by the real construction
// path from a written level (swimmer records in the bay of a flat land),
// with their model (overlay 3's first, 13) loaded and overlay 2's type
// table reaching them, for the fish tests and the fish benchmark.

#include <cstdint>
#include <map>
#include <stdexcept>
#include <vector>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/shared_fish/family.hpp"
#include "qel_game/families/shared_fish/live.hpp"
#include "qel_game/families/shared_fish/shared_fish.hpp"
#include "qel_game/population/construction.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/authored_test_world.hpp"
#include "testkit/collision_program_writer.hpp"
#include "testkit/empty_model_cache.hpp"
#include "testkit/model_program_writer.hpp"
#include "testkit/swimmer_types.hpp"

namespace testkit {

inline constexpr std::uint16_t SWIMMER_MODEL = 13;
// The middle of the bay, west to east (cells 0x10 to 0x1F).
inline constexpr std::uint16_t SWIMMER_X = 0x1880;

// System overlay 3 with its first model (13), an empty box; beside it
// overlay 2's entity-type table of 64 types.
inline qel_game::resource_cache::ResourceCache swimmer_cache() { return empty_model_cache(SWIMMER_MODEL); }

struct SwimmerPlace {
  std::uint32_t type = 22;
  std::uint16_t x = SWIMMER_X;
  std::uint16_t z = 0x8080;
};

struct SwimmerWorld {
  qel_formats::terrain::TerrainGrid terrain = qel_game::entity::test_world::land_with_bay();
  std::vector<qel_game::entity::EntityTypeRuntimeMetadata> types;
  qel_game::resource_cache::ResourceCache cache = swimmer_cache();
  qel_game::world_fx::WorldFx effects;
  qel_game::entity::EntityManager manager;
  std::vector<std::uint32_t> swimmers;

  // The swimmers at their places; `others` records of type 1 after them, on
  // land; `entries` in place of the swimmers' own.
  explicit SwimmerWorld(const std::vector<SwimmerPlace>& at = {{}}, std::size_t others = 0,
                        const std::map<std::uint16_t, CollisionSpec>& entries = {}) {
    std::map<std::uint16_t, CollisionSpec> given = entries;
    for (std::uint32_t type = 19; type <= 25; ++type) given.emplace(type, swimmer_type(type, SWIMMER_MODEL));
    types = qel_game::entity::test_world::authored_types(64, given);
    qel_game::shared_fish::state_fish_types(types);
    std::vector<LevelDescWriter::Spawn> spawns;
    for (std::size_t i = 0; i < at.size(); ++i) {
      spawns.push_back(qel_game::entity::test_world::spawn(at[i].type, i, at[i].x, 0, at[i].z));
    }
    for (std::size_t i = 0; i < others; ++i) {
      spawns.push_back(qel_game::entity::test_world::spawn(1, at.size() + i, static_cast<std::uint16_t>(0x4080 + (i % 128) * 256),
                                                           0, static_cast<std::uint16_t>(0x1080 + (i / 128) * 512)));
    }
    qel_game::entity::WorldConstructionContext w;
    w.terrain = &terrain;
    qel_game::entity::ConstructionProvenance provenance;
    provenance.kind = qel_game::entity::ProvenanceKind::Fresh;
    std::uint8_t sub_d_slots = 0;
    auto built = qel_game::entity::EntityManager::from_level_with_type_metadata_and_provenance(
        qel_game::entity::test_world::level_of(spawns), types, w, provenance,
        qel_game::entity::TickWithWorldFx{0, {effects.random, sub_d_slots}}, nullptr);
    if (!built) throw std::runtime_error(built.error().debug());
    manager = std::move(*built);
    for (const qel_game::entity::Entity& e : manager.entities()) {
      if (qel_game::shared_fish::is_fish_type(e.entity_type)) swimmers.push_back(e.id);
    }
  }

  std::uint32_t id(std::size_t n = 0) const { return swimmers.at(n); }
  qel_game::entity::Entity& swimmer(std::size_t n = 0) { return *manager.find_entity(id(n)); }

  qel_game::shared_fish::live::FishFrame frame(std::uint32_t micros = 20'000, std::uint32_t tick = 0) {
    return {&cache, &effects, &terrain, micros, tick, nullptr};
  }
};

}  // namespace testkit
