#include "qel_game/entity/family_services.hpp"

#include "qel_game/entity_initializer.hpp"
#include "qel_game/entity_manager.hpp"

namespace qel_game::entity {

// Water-state bits already known stay; the others come from the spawn's height
// against the water; every other bit not yet known is cleared.
std::expected<void, std::string> append_published_authored_actor(EntityManager& manager, Entity prepared,
                                                                 const AuthoredActorRequest& request) {
  if (request.metadata == nullptr) return std::unexpected(std::string("missing type metadata"));
  if (request.terrain == nullptr) return std::unexpected(std::string("missing constructor terrain"));
  const terrain_queries::GridTerrain terrain(*request.terrain);
  const qel_formats::levels::SpawnFields spawn = qel_formats::levels::spawn_fields(request.spawn);
  const std::uint32_t water = entity_initializer::constructor_surface_bits_at_tick(spawn.packed_position(), terrain,
                                                                                   request.tick, request.wave_flag)
                                  .value_or(0);
  merge_water_state_bits(prepared.state_flags, water);
  manager.append_live_entity(std::move(prepared));
  return {};
}

LevelFamilyServices& shipped_family_services() {
  static ShippedFamilyServices services;
  return services;
}

}  // namespace qel_game::entity
