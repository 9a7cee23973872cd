/*
 * Implements the parts of the default family services that need more than a fixed answer. Authored
 * actors get their water bits and are appended to the manager, while the adopt and observe calls
 * all rest on one lookup of a live entity. The metadata checks compare a record with what the
 * construction needs. Callers share a single instance through shipped_family_services.
 */
#include "qel_game/entity/family_services.hpp"

#include "qel_game/entity/entity_weapon_construction.hpp"
#include "qel_game/entity_initializer.hpp"
#include "qel_game/entity_manager.hpp"

namespace qel_game::entity {

// Water-state bits already known stay; the others come from the spawn's height
// against the water; every other bit not yet known is cleared.
std::expected<void, std::string> append_published_authored_actor(EntityManager& manager, Entity prepared,
                                                                 const AuthoredActorRequest& request) {
  // Both pointers are tested before the terrain is dereferenced and before the manager is touched,
  // so a refusal leaves the store as it was.
  if (request.metadata == nullptr) return std::unexpected(std::string("missing type metadata"));
  if (request.terrain == nullptr) return std::unexpected(std::string("missing constructor terrain"));
  const terrain_queries::GridTerrain terrain(*request.terrain);
  const qel_formats::levels::SpawnFields spawn = qel_formats::levels::spawn_fields(request.spawn);
  // When no surface bits can be worked out, the empty result counts as 0 and the actor is still
  // appended.
  const std::uint32_t water = entity_initializer::constructor_surface_bits_at_tick(spawn.packed_position(), terrain,
                                                                                   request.tick, request.wave_flag)
                                  .value_or(0);
  merge_water_state_bits(prepared.state_flags, water);
  // Comes last because it moves the entity away; the flags have to be merged before this.
  manager.append_live_entity(std::move(prepared));
  return {};
}

namespace {

constexpr std::uint32_t ALWAYS = 1;
constexpr std::uint32_t RING_BEHAVIOR_CLASS = 48;
constexpr std::uint16_t RING_MODEL = 243;

// Folds "no such id" and "present but not live" into one null result, so callers need a single
// test.
const Entity* live_entity(const EntityManager& manager, std::uint32_t entity_id) {
  const Entity* e = manager.find_entity(entity_id);
  return e != nullptr && e->live == 1 ? e : nullptr;
}

}  // namespace

bool ShippedFamilyServices::exact_type60_ring_metadata(const EntityTypeRuntimeMetadata& metadata) {
  // All four slots are compared at once, so one slot with another model is enough to refuse the
  // record.
  constexpr std::array<std::uint16_t, 4> RING_MODELS = {RING_MODEL, RING_MODEL, RING_MODEL, RING_MODEL};
  if (!metadata.initializer || metadata.model_slots != RING_MODELS) return false;
  const auto& choices = metadata.initializer->behavior_choices;
  // The size test guards choices[0] against an empty list and also rejects a record that has
  // further choices after a matching first one.
  return choices.size() == 1 && choices[0] == entity_behavior::BehaviorChoice{ALWAYS, 1, RING_BEHAVIOR_CLASS};
}

std::optional<Type31FamilyOwner> ShippedFamilyServices::adopt_type31_family(const EntityManager& manager,
                                                                            std::uint32_t entity_id) {
  // The lease is requested only once the id is known to belong to a live entity.
  if (live_entity(manager, entity_id) == nullptr) return std::nullopt;
  return Type31FamilyOwner{manager.actor_lease(entity_id), entity_id};
}

std::optional<Type69Owner> ShippedFamilyServices::adopt_type69(const EntityManager& manager, std::uint32_t entity_id) {
  if (live_entity(manager, entity_id) == nullptr) return std::nullopt;
  return Type69Owner{entity_id};
}

bool ShippedFamilyServices::main_base_abort_observes(const EntityManager& manager, std::uint32_t entity_id) {
  return live_entity(manager, entity_id) != nullptr;
}

std::optional<EntityWeaponBlock> ShippedFamilyServices::authenticate_weapon_metadata(
    EntityWeaponKind kind, const EntityTypeRuntimeMetadata& metadata) {
  if (kind == EntityWeaponKind::Rocket) {
    // The null test must stand first, since the second test reads through the pointer. Other
    // weapon kinds skip both and are accepted.
    const auto* base = entity_weapon_construction::lifetime_base_word(metadata).known_value();
    if (base == nullptr || !*base) return EntityWeaponBlock::of(EntityWeaponBlock::Kind::Metadata);
  }
  return std::nullopt;
}

LevelFamilyServices& shipped_family_services() {
  // Built on the first call and kept until the program ends, so the returned reference can be
  // held.
  static ShippedFamilyServices services;
  return services;
}

}  // namespace qel_game::entity
