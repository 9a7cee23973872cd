#pragma once

// Type 28 runs from the people's defenders and captures the people near it.
// Only a level places it: an actor of this type created during play never
// authenticates. Its profile, checks, constructor and tick.

#include "qel_game/families/common/single_type_contact.hpp"

namespace qel_game::native_type28 {

QEL_SINGLE_TYPE(28)
QEL_SINGLE_TYPE_BIRTHS(28)

}  // namespace qel_game::native_type28
