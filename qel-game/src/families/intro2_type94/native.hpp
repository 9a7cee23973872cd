#pragma once

// Type 94: the proofs that an entity is a live, consistent type-94 actor,
// the check of the type's metadata, the births (level, hive and opening
// scene) and the first behaviour of a new or reselected actor.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "qel_formats/terrain.hpp"
#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/ground_family_birth.hpp"
#include "qel_game/families/intro2_type16/walkers.hpp"
#include "qel_game/families/intro2_type94/records.hpp"

namespace qel_game::intro2_type94 {

inline constexpr std::uint16_t TYPE94_DESCRIPTOR = 272;
inline constexpr std::uint32_t TYPE94 = 94;
// The opening scene's hand-placed type-94 actor stands without a lease.
inline constexpr std::uint64_t OPENING_SEED = 43;
// Where it stands: raw x 0xC000, raw z 0x8200.
inline constexpr std::uint16_t OPENING_RAW_X = 0xC000;
inline constexpr std::uint16_t OPENING_RAW_Z = 0x8200;

bool intro2_type94_allocation_authenticates(const entity::Entity& entity);
bool type94_manager_allocation_authenticates(const entity::EntityManager& manager, std::uint32_t id);

namespace native {

const intro2_type16::walkers::WalkerRecord& type_record();
std::expected<void, Intro2Type94Error> authenticate_metadata(const entity_collision_state::EntityTypeRuntimeMetadata& metadata);
std::expected<void, Intro2Type94Error> authenticate_birth_storage(const entity::Entity& entity);

using BirthReport = intro2_type16::walkers::BirthReport;  // evidence: people, then player

// The birth of a checked body: a spawn seed or a lease is required.
std::expected<BirthReport, Intro2Type94Error> publish_birth(
    entity::Entity& entity, const entity_collision_state::EntityTypeRuntimeMetadata& metadata,
    std::span<const entity::Entity> entities, const qel_formats::terrain::TerrainGrid& terrain,
    const intro2_type16::MoverBlock& mover_block, std::optional<ActorLease> lease,
    qel_formats::world_random::WorldRandom& random);

// A level's or a hive's type-94 actor, checked, its surface bits committed,
// then born under its lease.
std::expected<BirthReport, Intro2Type94Error> publish_authored_type94(
    const ground_family_birth::GroundConstructorInput& input, qel_formats::world_random::WorldRandom& random);

// The opening scene's type-94 actor (spawn seed 43 at 0xC000, 0x8200).
std::expected<BirthReport, Intro2Type94Error> publish_intro2_type94(
    entity::Entity& entity, const entity_collision_state::EntityTypeRuntimeMetadata& metadata,
    std::span<const entity::Entity> prefix, const qel_formats::terrain::TerrainGrid& terrain,
    qel_formats::world_random::WorldRandom& random);

bool publish_initial_style(entity::Entity& actor, const entity_collision_state::EntityTypeRuntimeMetadata& metadata,
                           const entity_behavior::BehaviorProgram& program,
                           const entity_behavior::BehaviorContextRuntime& context,
                           qel_formats::world_random::WorldRandom& random);

}  // namespace native

}  // namespace qel_game::intro2_type94
