#pragma once

// A campaign world holding cleansing vehicles, built by the real
// construction path from a written level (type-49 records on a flat land
// with a bay), with the vehicle's model 266 loaded and overlay 2's type
// table reaching type 49, for the vehicle's tests and its benchmark.

#include <cstdint>
#include <map>
#include <stdexcept>
#include <vector>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/cleansing_vehicle/live.hpp"
#include "qel_game/population/construction.hpp"
#include "qel_game/world_fx/infection_listeners.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/authored_test_world.hpp"
#include "testkit/cleansing_vehicle_type.hpp"
#include "testkit/collision_program_writer.hpp"
#include "testkit/doubles/infection_writer.hpp"
#include "testkit/empty_model_cache.hpp"
#include "testkit/model_program_writer.hpp"

namespace testkit {

inline constexpr std::uint16_t VEHICLE_X = 0x8080;
inline constexpr std::uint16_t VEHICLE_Z = 0x8080;

// System overlay 3 (models from 13) through model 266, all empty boxes;
// beside it overlay 2's entity-type table, which reaches type 49.
inline qel_game::resource_cache::ResourceCache cleansing_vehicle_cache() { return empty_model_cache(266); }

struct CleansingVehicleWorld {
  qel_formats::terrain::TerrainGrid terrain = qel_game::entity::test_world::land_with_bay();
  std::vector<qel_game::entity::EntityTypeRuntimeMetadata> types =
      qel_game::entity::test_world::authored_types(64, {{49, cleansing_vehicle_type()}});
  qel_game::resource_cache::ResourceCache cache = cleansing_vehicle_cache();
  qel_game::world_fx::WorldFx effects;
  RecordingInfectionWriter writer;
  qel_game::entity::EntityManager manager;
  std::vector<std::uint32_t> vehicles;

  // Vehicles at the given raw (x, z) positions, each cell in `infected` (x × 256 + z) infected first.
  explicit CleansingVehicleWorld(const std::vector<std::array<std::uint16_t, 2>>& at = {{VEHICLE_X, VEHICLE_Z}},
                                 const std::vector<std::size_t>& infected = {},
                                 std::map<std::uint16_t, CollisionSpec> extra_types = {}) {
    for (std::size_t cell : infected) terrain.cells.at(cell)[2] |= 0x10;
    if (!extra_types.empty()) {
      extra_types.emplace(49, cleansing_vehicle_type());
      types = qel_game::entity::test_world::authored_types(64, extra_types);
    }
    std::vector<LevelDescWriter::Spawn> spawns;
    for (std::size_t i = 0; i < at.size(); ++i) {
      spawns.push_back(qel_game::entity::test_world::spawn(49, i, at[i][0], 0, at[i][1]));
    }
    auto built = build(spawns);
    if (!built) throw std::runtime_error(built.error().debug());
    manager = std::move(*built);
    for (const qel_game::entity::Entity& e : manager.entities())
      if (e.entity_type == 49) vehicles.push_back(e.id);
  }

  std::expected<qel_game::entity::EntityManager, qel_game::entity::FreshNewGameEntityConstructionError> build(
      const std::vector<LevelDescWriter::Spawn>& spawns) {
    qel_game::entity::WorldConstructionContext w;
    w.terrain = &terrain;
    qel_game::entity::ConstructionProvenance provenance;
    provenance.kind = qel_game::entity::ProvenanceKind::Fresh;
    std::uint8_t sub_d_slots = 0;
    return qel_game::entity::EntityManager::from_level_with_type_metadata_and_provenance(
        qel_game::entity::test_world::level_of(spawns), types, w, provenance,
        qel_game::entity::TickWithWorldFx{0, {effects.random, sub_d_slots}}, nullptr);
  }

  std::uint32_t id(std::size_t n = 0) const { return vehicles.at(n); }
  qel_game::entity::Entity& vehicle(std::size_t n = 0) { return *manager.find_entity(id(n)); }

  qel_game::cleansing_vehicle::live::VehicleFrame frame(std::uint32_t micros = 20'000) {
    return {&cache, &effects, &terrain, &writer, micros, 0};
  }
};

}  // namespace testkit
