#pragma once

// Entity-type records of the type-38 family (types 38, 129, 119, 32, 2, 107
// and 121): every value the family's metadata check compares, item by item,
// with its 'A' to 'E', 'H', 'K' and 'L' components. Tests and the sample
// installation use them; a test that needs a failing record changes one
// field of one of these.

#include <cstdint>

#include "testkit/collision_writer.hpp"

namespace testkit {

// The seven types, in slot order.
inline constexpr std::uint32_t TYPE38_FAMILY_MEMBER_TYPES[] = {38, 129, 119, 32, 2, 107, 121};

// The exact record of the member in `slot` (0 to 6).
CollisionSpec type38_family_type(std::uint8_t slot);

// Where the record keeps the values the check names by their content.
struct Type38RecordOffsets {
  static constexpr std::size_t MASS = 4, CAPABILITY = 8, HEALTH = 20, DAMAGE = 24, RECORD_WORD = 114,
                               RECORD_DWORD = 116, NO_VALUE_0 = 128, NO_VALUE_1 = 130, NO_VALUE_2 = 132,
                               HIT_SOUND = 144, HIT_SOUND_NEIGHBOUR = 146, NO_VALUE_3 = 152, TAGGED_WORD16 = 162,
                               TAGGED_WORD = 168, LAST_VALUE = 172, THIRD_VALUE = 180, CONTACT_FLAGS = 192,
                               SEARCH_RANGE = 200, KIND_MASK = 204, FLAG_BYTE = 272, TWIN_0 = 284, TWIN_1 = 292,
                               LEADING = 80;
};

}  // namespace testkit
