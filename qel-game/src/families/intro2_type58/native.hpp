#pragma once

// Type 58: the proofs that an entity is a live, consistent type-58 actor,
// the check of the type's metadata and the first behaviour of a new or
// reselected actor. Its births from constructor records are `construction`'s.

#include <cstdint>
#include <expected>
#include <utility>

#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/intro2_type16/walkers.hpp"
#include "qel_game/families/intro2_type58/records.hpp"

namespace qel_game::intro2_type58 {

inline constexpr std::uint16_t TYPE58_DESCRIPTOR = 273;
inline constexpr std::uint32_t TYPE58 = 58;
inline constexpr std::uint32_t TYPE58_CLASS_WORD = 8;
// The opening scene's hand-placed type-58 actor stands without a lease.
inline constexpr std::uint64_t OPENING_SEED = 40;
// Where the scene places it (raw x and z, low 16 bits) and its mover block's
// first counter bytes.
inline constexpr std::uint16_t OPENING_RAW_X = 0xBC00;
inline constexpr std::uint16_t OPENING_RAW_Z = 0x0D00;
inline constexpr std::uint8_t OPENING_MOVER_COUNTER = 25;
inline constexpr std::uint8_t OPENING_MOVER_NEXT = 5;

// The verdict with the record's entity id (0 without a record).
std::pair<bool, std::uint32_t> intro2_type58_allocation_authenticates(const entity::Entity& entity);
bool type58_manager_allocation_authenticates(const entity::EntityManager& manager, std::uint32_t id);

namespace native {

const intro2_type16::walkers::WalkerRecord& type_record();
// Success, or the metadata failure (code 1).
std::expected<void, Intro2Type58Error> authenticate_metadata(const entity_collision_state::EntityTypeRuntimeMetadata& metadata);

bool publish_initial_style(entity::Entity& actor, const entity_collision_state::EntityTypeRuntimeMetadata& metadata,
                           const entity_behavior::BehaviorProgram& program,
                           const entity_behavior::BehaviorContextRuntime& context,
                           qel_formats::world_random::WorldRandom& random);

}  // namespace native

}  // namespace qel_game::intro2_type58
