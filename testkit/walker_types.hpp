#pragma once

// The collision entries of types 16, 128, 58 and 94 with every value of the
// first release's records that their metadata checks compare.

#include <cstdint>

#include "qel_game/actors/entity_collision_state.hpp"
#include "testkit/collision_writer.hpp"
#include "testkit/level_one_types.hpp"

namespace testkit {

// Type 16, 128, 58 or 94 (any other type gives type 16's).
CollisionSpec walker_type(std::uint32_t type);
inline qel_game::entity_collision_state::EntityTypeRuntimeMetadata walker_metadata(std::uint32_t type) {
  return metadata_from_entry(walker_type(type));
}

inline constexpr std::uint32_t WALKER_TYPES[] = {16, 128, 58, 94};

namespace walker_offsets {
inline constexpr std::size_t MASS = 4;
inline constexpr std::size_t CLASS_WORD = 8;
inline constexpr std::size_t DESCRIPTORS = 12;
inline constexpr std::size_t HEALTH = 20;
inline constexpr std::size_t DAMAGE_PROFILE = 0x18;  // seven thresholds, then seven multipliers
inline constexpr std::size_t WORD_A2 = 0xA2;
inline constexpr std::size_t FLAGS_C0 = 0xC0;
inline constexpr std::size_t QUERY_RADIUS = 0xC8;
inline constexpr std::size_t WORD_CC = 0xCC;
inline constexpr std::size_t WORD_11C = 0x11C;
inline constexpr std::size_t WORD_124 = 0x124;
}  // namespace walker_offsets

}  // namespace testkit
