#pragma once

// The birth of a person (entity type 9) from a blank record: the record is
// proved to be exactly a fresh level-one person, placed on the terrain, given
// its state words and a drawn Sub-A target speed, stamped with its birth
// receipt and handed to the choice of its first root task. Also the three
// allocation checks every later step runs before it touches a person.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "qel_formats/terrain.hpp"
#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/ordinary_type9/intro2_type9.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_initial_production.hpp"
#include "qel_game/population/instance_body.hpp"

namespace qel_game::ordinary_type9_construction {

using ordinary_type9_initial_production::CompositionError;
using ordinary_type9_initial_production::FreshLevel1Type9InitialProduction;

// The Sub-D frame owner of the person's allocation, as its allocation gave it.
struct SubDFrameOwner {
  std::array<std::uint8_t, 32> bytes{};
  std::uint8_t byte = 0;
  std::uint8_t tag = 13;  // 13: `word` follows; 14: the allocation is missing
  std::uint16_t word = 0;
  friend constexpr bool operator==(const SubDFrameOwner&, const SubDFrameOwner&) = default;
};

struct OrdinaryType9ConstructionRequest {
  entity::Entity entity;
  entity::NativeCreationRecord creation;
  const entity::EntityTypeRuntimeMetadata& metadata;
  std::span<const entity::Entity> live_entities;
  const qel_formats::terrain::TerrainGrid& terrain;
  std::uint64_t allocation_handle = 0;  // the store's generation << 32 | the new id
  std::uint32_t entity_id = 0;
  std::uint32_t allocation_counter = 0;  // both must be 0
  std::uint16_t allocation_counter_low = 0;
  SubDFrameOwner sub_d_frame_owner;
  std::uint32_t surface_bits = 0;
};

enum class OrdinaryType9ConstructionErrorKind : std::uint8_t {
  Identity,
  Metadata,
  AlreadyPublished,
  Prefix,
  Surface,
  Components,
  Production,
};
struct OrdinaryType9ConstructionError {
  OrdinaryType9ConstructionErrorKind kind = OrdinaryType9ConstructionErrorKind::Identity;
  std::optional<CompositionError> production;
  friend bool operator==(const OrdinaryType9ConstructionError&, const OrdinaryType9ConstructionError&) = default;
};
// `Identity`, `Production(WeightedSelection(...))`: what the level's log shows.
std::string debug_text(const OrdinaryType9ConstructionError& error);

// Draws one random word for the person's speed, then the composition draws
// its own; nothing is drawn when a check fails.
std::expected<FreshLevel1Type9InitialProduction, OrdinaryType9ConstructionError> construct_ordinary_type9(
    const OrdinaryType9ConstructionRequest& request, qel_formats::world_random::WorldRandom& random,
    world_fx::WorldFx* effects = nullptr);

// The birth receipt still describes the person.
bool authenticates_entity(const entity::OrdinaryType9NativeReceipt& receipt, const entity::Entity& entity);
// The first entity with the id carries a receipt issued for it under the
// store's current generation.
bool ordinary_type9_native_allocation_authenticates(const entity::EntityManager& manager, std::uint32_t entity_id);

// A prepared body made into the blank record a person's construction
// expects: its components in their fresh state, nothing published.
entity::Entity fresh_person_record(entity::Entity prepared, const entity::EntityTypeRuntimeMetadata& metadata);

}  // namespace qel_game::ordinary_type9_construction
