#pragma once

// The entity-type records of types 43 and 35 with the values their owner's
// metadata check compares: the model words, mass, class word and health, the
// damage block, the gun, the policy word and common axis, the two trailing
// words and the one choice (class 7). Tests and the sample installation use
// them; a test that needs a failing record changes one field.

#include <cstdint>

#include "testkit/collision_writer.hpp"

namespace testkit {

inline constexpr std::uint32_t TYPE43_TYPES[] = {43, 35};

// The record of type 43 or type 35.
CollisionSpec type43_family_type(std::uint32_t type);

}  // namespace testkit
