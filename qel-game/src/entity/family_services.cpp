#include "qel_game/entity/family_services.hpp"

#include "qel_core/debug_form.hpp"
#include "qel_game/entity/authored_world.hpp"
#include "qel_game/entity/completed_world.hpp"

namespace qel_game::entity {

std::string_view debug_name(AuthoredFamily family) {
  constexpr std::string_view NAMES[] = {
      "Type38Family", "RollingBoulder", "Type10Family", "MainBase",       "Person",         "Worker",
      "OrdinaryPerson", "Type12Family", "Type13",       "Flyer",          "Type16",         "Type17",
      "Type18",       "Fish",           "Type26",       "Type28",         "Type30Family",   "Type31Family",
      "Type43",       "Class0",         "Type40",       "Type47",         "CleansingVehicle", "Type53",
      "Type58",       "PowerUp",        "WorkingFactory", "Type76Family", "PortableRadar",  "GunTurret",
      "Type94",       "Type122",        "Type123",
  };
  return NAMES[static_cast<std::size_t>(family)];
}

std::string DynamicRadialDamageOutcome::debug() const {
  if (!applied) return refusal;
  return qel_core::DebugStruct("Applied")
      .field("sounds", sounds)
      .field("hive_dying_bursts", hive_dying_bursts)
      .field("peer_damage", peer_damage)
      .field("peer_impulses", peer_impulses)
      .finish();
}

std::expected<void, std::string> LevelFamilyServices::publish_native_authored_actor(
    EntityManager& manager, Entity prepared, const AuthoredActorRequest& request) {
  const authored_world::AuthoredConstructionContext context{
      .model_query = &request.context.world.model_query,
      .terrain = request.terrain,
      .families = this,
  };
  return authored_world::publish_native_authored_actor(manager, std::move(prepared), request.metadata, request.spawn,
                                                       context, request.tick, request.wave_flag,
                                                       request.sub_d_allocation, request.world_fx);
}

std::expected<void, std::string> LevelFamilyServices::apply_completed_world_birth(
    EntityManager& manager, std::uint32_t entity_id, const qel_formats::levels::EntitySpawn& spawn,
    std::uint32_t completed_world_word, const TerrainOverride* terrain_override, WorldFxAccess world_fx) {
  const qel_formats::levels::SpawnFields f = qel_formats::levels::spawn_fields(spawn);
  return completed_world::apply_completed_world_birth(
      manager, entity_id, f.subtype, f.entity_type, completed_world_word, terrain_override, *this, world_fx);
}

std::expected<PreparedFreshLevel1Type9, std::string> ShippedFamilyServices::construct_ordinary_type9(
    const AuthoredFamilyRecord& record) {
  // Without the people's family the person runs its initializer's fallback.
  return PreparedFreshLevel1Type9{
      .entity = record.entity,
      .owner = {record.entity_id, FreshLevel1Type9InitialProductionBranch::Wander,
                FreshLevel1Type9ProductionState::InitializerFallbackPublished},
      .receipts = {},
  };
}

LevelFamilyServices& shipped_family_services() {
  static ShippedFamilyServices services;
  return services;
}

}  // namespace qel_game::entity
