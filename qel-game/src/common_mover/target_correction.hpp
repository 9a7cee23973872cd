#pragma once

// The target arithmetic the common mover steers with, shared with every
// subsystem that turns a raw direction into a Q31 unit vector the way the
// first release did.

#include <array>
#include <cstdint>

namespace qel_game::common_mover::target_correction {

// The first release's normalisation of a raw vector to a Q31 unit vector.
// Components too large for their sum of squares to fit 31 bits are halved
// (arithmetic shifts) until the OR of their magnitudes, halved alongside, is
// at most 26754; the halved vector is written back to `v`. The length is the
// retail integer root of the sum of squares (32-bit, wrapping) plus `bias`;
// each component becomes c × 2^31 / length, truncating, or saturates to
// (c XOR length) | 0x7FFFFFFF when its magnitude is not below the length's.
// With a bias of 1 no component saturates and the zero vector stays zero.
std::array<std::int32_t, 3> normalize_retail_q31(std::array<std::int32_t, 3>& v, std::int32_t bias = 1);

}  // namespace qel_game::common_mover::target_correction
