#pragma once

// Types 16 and 128 (one implementation, rows 0 and 1): the proofs that an
// entity is a live, consistent actor of the family, the check of a type's
// metadata against the first release's record, the births and the first
// behaviour of a new or reselected actor.

#include <cstdint>
#include <expected>
#include <span>
#include <utility>

#include "qel_formats/terrain.hpp"
#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/ground_family_birth.hpp"
#include "qel_game/families/intro2_type16/records.hpp"
#include "qel_game/families/intro2_type16/walkers.hpp"

namespace qel_game::intro2_type16 {

inline constexpr std::uint16_t TYPE16_DESCRIPTOR = 257;
inline constexpr std::uint32_t TYPE16 = 16;
inline constexpr std::uint32_t TYPE128 = 128;
// The opening scene's two hand-placed type-16 actors stand without a lease.
inline constexpr std::uint64_t OPENING_SEEDS[] = {5, 42};

// A live, consistent actor of the family: its record names it, its type is
// its row's, its spawn seed is the record's, its lease is its own (or, as
// one of the opening scene's two type-16 actors, none) and its four
// descriptor words are 257.
bool intro2_type16_allocation_authenticates(const entity::Entity& entity);
// 0 for a consistent type 16, 1 for a consistent type 128, 2 otherwise.
std::uint8_t type16_row(const entity::Entity& entity);
// 1 only for a consistent type 128 born under a lease; 2 otherwise.
std::uint8_t type16_auto_pilot_row(const entity::Entity& entity);
// The store's actor `id` passes the allocation check and a leased actor's
// stamp is the store's lease of the id now; with the id it was given.
std::pair<bool, std::uint32_t> type16_manager_allocation_authenticates(const entity::EntityManager& manager,
                                                                       std::uint32_t id);

namespace native {

// The first release's record of type 16 (`is_type_128` false) or 128.
const walkers::WalkerRecord& type_record(bool is_type_128);
std::expected<void, Intro2Type16Error> authenticate_metadata(
    bool is_type_128, const entity_collision_state::EntityTypeRuntimeMetadata& metadata);
// A constructed body no birth has published: `AlreadyPublished` or
// `ComponentStorage` otherwise.
std::expected<void, Intro2Type16Error> authenticate_birth_storage(const entity::Entity& entity);

using BirthReport = walkers::BirthReport;  // evidence: people, then player

// The birth of a checked body: `lease` none for the opening scene's actors.
std::expected<BirthReport, Intro2Type16Error> publish_birth(
    entity::Entity& entity, bool is_type_128, const entity_collision_state::EntityTypeRuntimeMetadata& metadata,
    std::span<const entity::Entity> entities, const qel_formats::terrain::TerrainGrid& terrain,
    const MoverBlock& mover_block, std::optional<ActorLease> lease, qel_formats::world_random::WorldRandom& random);

// A level's type-16 or type-128 actor, checked against its spawn record and
// its type, its surface bits committed, then born under its lease.
std::expected<BirthReport, Intro2Type16Error> publish_authored_type16(
    const ground_family_birth::GroundConstructorInput& input, qel_formats::world_random::WorldRandom& random);

bool publish_initial_style(entity::Entity& actor, const entity_collision_state::EntityTypeRuntimeMetadata& metadata,
                           const entity_behavior::BehaviorProgram& program,
                           const entity_behavior::BehaviorContextRuntime& context,
                           qel_formats::world_random::WorldRandom& random);

}  // namespace native

}  // namespace qel_game::intro2_type16
