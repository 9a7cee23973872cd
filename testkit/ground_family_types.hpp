#pragma once

// Entity-type records of the native ground families (types 12, 127, 30, 33,
// 31, 105, 73, 109, 76 and 77) with the values their families' metadata
// checks compare: the model words, the health, the policy word and common
// axis, the choice list and the limb descriptors, and the mover components
// each type walks with. Tests and the sample installation use them; a test
// that needs a failing record changes one field of one of these.

#include <cstdint>
#include <vector>

#include "testkit/collision_writer.hpp"

namespace testkit {

// The ten types, in family order.
inline constexpr std::uint32_t GROUND_FAMILY_TYPES[] = {12, 127, 30, 33, 31, 105, 73, 109, 76, 77};
// The single-type ground creatures, whose records `ground_family_type` writes too.
inline constexpr std::uint32_t SINGLE_TYPE_GROUND_TYPES[] = {18, 28, 40, 56, 122};
// The single types the opening world also places (53 and 26), whose records
// `ground_family_type` writes as the first release has them.
inline constexpr std::uint32_t OPENING_SINGLE_TYPES[] = {53, 26};

// The record of `type` (one of the ten, or of the single types).
CollisionSpec ground_family_type(std::uint32_t type);
// Its limb descriptors alone, as the record's component H holds them.
std::vector<std::array<std::uint8_t, 20>> ground_family_limbs(std::uint32_t type);

}  // namespace testkit
