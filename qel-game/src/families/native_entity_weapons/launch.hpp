#pragma once

// The launch math of the entity weapons: the emitter's three angle words
// become a Q31 launch basis, and the basis with the gun's elevation becomes
// the direction a weapon leaves in. Thrown and fired weapons leave along the
// forward axis raised by the elevation; dropped ones fall away below it.

#include <array>
#include <cstdint>

#include "qel_game/actors/hover.hpp"

namespace qel_game::native_entity_weapons {

using LaunchDirection = std::array<std::int32_t, 3>;

// Sine and cosine of an angle word from the quarter-wave table, the Q15
// entry widened to Q31 by repeating its 16 bits.
std::int32_t sin_q31_of_word(std::uint16_t word);
std::int32_t cos_q31_of_word(std::uint16_t word);

// Angle words A0 (bits 0-15), A1 (bits 16-31) and A2 (bits 32-47); rows side, up, forward.
hover::HoverBasis emitter_basis_q31(std::uint64_t angle_words);

// The direction for the inventory's weapon kind `kind` (4 and 9 are dropped).
LaunchDirection launch_direction_q31(std::uint32_t kind, const hover::HoverBasis& basis, std::uint16_t elevation);

}  // namespace qel_game::native_entity_weapons
