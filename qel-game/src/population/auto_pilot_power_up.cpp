/*
 * Builds one power-up at a requested position and appends it to the live store. The constructor
 * checks its inputs, prepares a body, lets the family services publish it, and only then takes the
 * entity id and stores the actor. Unready inputs, a body that is not as expected or a refusal by
 * the family come back as text, while a position outside the terrain grid is a fatal stop. The
 * readiness query runs the same input and cell checks without building anything.
 */
#include "qel_game/population/auto_pilot_power_up.hpp"

#include <fmt/format.h>

#include "qel_core/fatal.hpp"
#include "qel_game/population/in_play_construction.hpp"
#include "qel_game/population/instance_body.hpp"
#include "qel_game/actors/entity_initializer.hpp"
#include "qel_game/actors/entity_manager.hpp"

namespace qel_game::entity::auto_pilot_power_up {

namespace {

// Bits 0 to 47 hold x, y and z; whatever the request carries above them is left out of the
// comparison.
constexpr std::uint64_t POSITION_LANES = 0xFFFF'FFFF'FFFF;

// The size test comes first because it guards the index into the type list. An entity id of 0
// counts as not ready.
bool inputs_ready(const EntityManager& manager, LevelFamilyServices& families) {
  return manager.type_metadata.size() > entity_type::POWER_UP &&
         families.exact_level_one_type61_metadata(manager.type_metadata[entity_type::POWER_UP]) &&
         manager.native_allocation && manager.next_entity_id != 0;
}

void require_cell(std::uint64_t position_raw, std::size_t cell_count) {
  const RawPosition at = RawPosition::from_packed(position_raw);
  // The high bytes of x and z pick the cell: x 0x5080 and z 0x4000 give 80 * 256 + 64 = 20544.
  const std::size_t cell = std::size_t{static_cast<std::uint8_t>(at.x >> 8)} * 256 + (at.z >> 8);
  if (cell >= cell_count) qel_core::fatal_stop(fmt::format("terrain cell index {} outside the grid", cell));
}

// The body as the instance builder left it, where the request put it.
bool identity_holds(const Entity& body, const EntityTypeRuntimeMetadata& metadata, std::uint64_t position_raw,
                    LevelFamilyServices& families) {
  return families.exact_level_one_type61_metadata(metadata) && body.live == 1 &&
         body.entity_type == entity_type::POWER_UP && body.actor_tasks == ActorTasks{} &&
         (body.position_raw() & POSITION_LANES) == (position_raw & POSITION_LANES);
}

}  // namespace

std::expected<std::uint32_t, std::string> append_network_power_up(EntityManager& manager, std::uint64_t position_raw,
                                                                  std::uint32_t power_up_word,
                                                                  const qel_formats::terrain::TerrainGrid& terrain,
                                                                  std::uint16_t tick, world_fx::WorldFx& world_fx,
                                                                  LevelFamilyServices& families) {
  if (!inputs_ready(manager, families)) return std::unexpected(std::string(CONSTRUCTOR_INPUTS));
  require_cell(position_raw, terrain.cells.size());
  const terrain_queries::GridTerrain queries(terrain);
  const std::uint32_t surface = *entity_initializer::constructor_surface_bits_at_tick(
      position_raw, queries, tick, manager.environment.wave_flag != 0);

  const std::optional<std::uint16_t> handle = manager.take_allocation_handle();
  // Only read here and taken after the publication, so a refused power-up uses up no id.
  const std::uint32_t id = manager.next_entity_id;
  const EntityTypeRuntimeMetadata metadata = manager.type_metadata[entity_type::POWER_UP];
  Entity power_up;
  native_instance_body(power_up, id, handle, metadata, &terrain,
                       {entity_type::POWER_UP, RawPosition::from_packed(position_raw), 0});
  if (!identity_holds(power_up, metadata, position_raw, families)) {
    return std::unexpected(std::string(CONSTRUCTION_IDENTITY));
  }
  if (auto published = families.publish_power_up(power_up, metadata, {position_raw, &terrain, surface},
                                                 in_play_construction::world_fx_access(world_fx));
      !published) {
    return std::unexpected(std::move(published.error()));
  }
  power_up.power_up_kind = power_up_word;
  // The power-up is its own owner: the lease is made for the id it is about to be stored under.
  power_up.power_up_owner = ActorLease{manager.actor_lease(id), id};
  manager.take_next_entity_id();
  manager.append_live_entity(std::move(power_up));
  return id;
}

bool auto_pilot_power_up_constructor_ready(const EntityManager& manager, std::uint64_t position_raw,
                                           std::span<const qel_formats::terrain::TerrainCell> cells,
                                           LevelFamilyServices& families) {
  // The cell is checked first here, so a position outside the grid stops even when the inputs are
  // not ready.
  require_cell(position_raw, cells.size());
  return inputs_ready(manager, families);
}

}  // namespace qel_game::entity::auto_pilot_power_up
