#pragma once

// A campaign world holding one Main Base, built by the real construction
// path from a written level (the first world's type-6 record and a land
// terrain), with the base's models 225 and 286 loaded, each carrying
// `MAIN_BASE_EFFECT_POINTS` effect spheres, for the tests and the benchmark
// of the Main Base.

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <vector>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/main_base_runtime/live.hpp"
#include "qel_game/population/construction.hpp"
#include "qel_game/presentation/gameplay_notifications.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/authored_test_world.hpp"
#include "testkit/collision_program_writer.hpp"
#include "testkit/level_one_types.hpp"
#include "testkit/model_program_writer.hpp"

namespace testkit {

inline constexpr std::uint16_t MAIN_BASE_X = 0x5000;
inline constexpr std::uint16_t MAIN_BASE_Z = 0x3C00;

// The first world's type-6 spawn record: spawn index 6, a parameter block of
// zeros but for a last 64-bit word of `tail`.
inline LevelDescWriter::Spawn main_base_spawn(std::uint64_t tail = 0) {
  LevelDescWriter::Spawn s = qel_game::entity::test_world::spawn(6, 6, MAIN_BASE_X, 0, MAIN_BASE_Z);
  s.pose(0x2CCC, 0, 0);
  s.block = std::array<std::uint8_t, 88>{};
  for (std::size_t i = 0; i < 8; ++i) (*s.block)[80 + i] = static_cast<std::uint8_t>(tail >> (8 * i));
  return s;
}

// System overlay 3 (models from 13 to `last_model`) in which each of
// `effect_models` carries `points` effect spheres of `radius`; every other
// model is empty. Beside it overlay 2's entity-type table of `types` entries,
// whose records the structures' hum reads.
inline qel_game::resource_cache::ResourceCache effect_model_cache(std::size_t points,
                                                                  std::initializer_list<std::uint64_t> effect_models,
                                                                  std::uint64_t last_model, std::size_t types_count,
                                                                  std::uint16_t radius = 40) {
  qel_game::resource_cache::LevelState overlay;
  overlay.system_id = 3;
  overlay.models.emplace();
  for (std::uint64_t number = 13; number <= last_model; ++number) {
    CollisionProgramWriter program;
    std::vector<qel_formats::models::VertexSlot> vertex_slots;
    if (std::find(effect_models.begin(), effect_models.end(), number) != effect_models.end()) {
      for (std::size_t i = 0; i < points; ++i) {
        program.sphere(radius, slot_id(static_cast<std::uint16_t>(i)));
        vertex_slots.push_back(slots::point(static_cast<std::int16_t>(16 * i), 0, 0));
      }
    }
    overlay.models->entries.push_back(collision_model(program.end().bytes(), vertex_slots));
  }
  // System overlay 2 numbers the entity types from 0.
  qel_game::resource_cache::LevelState types;
  types.system_id = 2;
  types.collision.emplace();
  types.collision->entries.resize(types_count);
  std::vector<qel_game::resource_cache::LevelState> preload;
  preload.push_back(std::move(types));
  preload.push_back(std::move(overlay));
  return qel_game::resource_cache::ResourceCache(std::move(preload));
}

// The Main Base's models 225 and 286 with `points` effect spheres each; the
// type table reaches type 6.
inline qel_game::resource_cache::ResourceCache main_base_model_cache(std::size_t points) {
  return effect_model_cache(points, {225, 286}, 286, 16);
}

// The store the campaign construction builds from `spawns` on `terrain`,
// with the shipped families.
inline std::expected<qel_game::entity::EntityManager, qel_game::entity::FreshNewGameEntityConstructionError>
build_campaign_store(const std::vector<LevelDescWriter::Spawn>& spawns,
                     const std::vector<qel_game::entity::EntityTypeRuntimeMetadata>& types,
                     const qel_formats::terrain::TerrainGrid& terrain) {
  qel_game::entity::WorldConstructionContext w;
  w.terrain = &terrain;
  qel_game::entity::ConstructionProvenance provenance;
  provenance.kind = qel_game::entity::ProvenanceKind::Fresh;
  qel_formats::world_random::WorldRandom random{0};
  std::uint8_t sub_d_slots = 0;
  return qel_game::entity::EntityManager::from_level_with_type_metadata_and_provenance(
      qel_game::entity::test_world::level_of(spawns), types, w, provenance,
      qel_game::entity::TickWithWorldFx{0, {random, sub_d_slots}}, nullptr);
}

struct MainBaseWorld {
  qel_formats::terrain::TerrainGrid terrain = qel_game::entity::test_world::land_with_bay();
  std::vector<qel_game::entity::EntityTypeRuntimeMetadata> types =
      qel_game::entity::test_world::authored_types(16, {{6, level_one_main_base_type()}});
  qel_game::resource_cache::ResourceCache cache;
  qel_game::world_fx::WorldFx effects;
  qel_game::gameplay_notifications::GameplayNotifications notifications;
  qel_game::entity::EntityManager manager;
  std::uint32_t id = 0;

  explicit MainBaseWorld(std::size_t effect_points = 4, const LevelDescWriter::Spawn& spawn = main_base_spawn())
      : cache(main_base_model_cache(effect_points)) {
    auto built = build(spawn);
    if (!built) throw std::runtime_error(built.error().debug());
    manager = std::move(*built);
    for (const qel_game::entity::Entity& e : manager.entities())
      if (e.entity_type == 6) id = e.id;
  }

  // The store the campaign construction builds from `spawn`, with the shipped families.
  std::expected<qel_game::entity::EntityManager, qel_game::entity::FreshNewGameEntityConstructionError> build(
      const LevelDescWriter::Spawn& spawn) {
    return build_campaign_store({spawn}, types, terrain);
  }

  qel_game::entity::Entity& base() { return *manager.find_entity(id); }

  qel_game::main_base_runtime::live::MainBaseFrame frame(std::uint32_t level_tick, std::uint32_t micros = 20'000,
                                                         bool abort = false) {
    return {&cache, &effects, &terrain, &notifications, micros, level_tick, abort};
  }
};

}  // namespace testkit
