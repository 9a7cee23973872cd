#pragma once

// The collision entry of type 17 with every value of the first release's
// record that the type's metadata check compares, and where the entry keeps
// the header values.

#include <cstddef>

#include "qel_game/actors/entity_collision_state.hpp"
#include "testkit/collision_writer.hpp"
#include "testkit/level_one_types.hpp"

namespace testkit {

CollisionSpec intro2_type17_type();
// The metadata the game derives from that entry.
inline qel_game::entity_collision_state::EntityTypeRuntimeMetadata intro2_type17_metadata() {
  return metadata_from_entry(intro2_type17_type());
}

namespace intro2_type17_offsets {
inline constexpr std::size_t MASS = 4;
inline constexpr std::size_t KIND_WORD = 8;
inline constexpr std::size_t MODEL_SLOTS = 12;
inline constexpr std::size_t HEALTH = 20;
inline constexpr std::size_t STATE_POLICY = 192;
inline constexpr std::size_t AXIS_LIMIT = 200;
inline constexpr std::size_t AXIS_KIND_MASK = 204;
inline constexpr std::size_t FIRST_SELECTION_WORD = 284;
inline constexpr std::size_t SECOND_SELECTION_WORD = 292;
}  // namespace intro2_type17_offsets

}  // namespace testkit
