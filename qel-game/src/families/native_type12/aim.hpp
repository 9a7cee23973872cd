#pragma once

// The guns of types 12 and 127: each member's firing constants over the
// ground shooters' shared aim, and the family's place in the shot drain.

#include <cstdint>

#include "qel_game/families/common/ground_family_aim.hpp"

namespace qel_game::native_type12::aim {

// The member in `slot` (0 type 12, 1 type 127).
const ground_family_aim::GroundAimMember& type12_aim_member(std::uint8_t slot);

// The family's place in the shot drain's emitter-family table.
inline constexpr std::uint8_t TYPE12_EMITTER_FAMILY = 16;
const intro2_projectiles::EmitterFamilyDrain& type12_emitter_family();

}  // namespace qel_game::native_type12::aim
