#pragma once

// Type 18, the hive-born captor: its profile, the checks every other part of
// the type runs before it reads or changes such an actor, the constructor
// both the level population and the hives run, and its scheduler tick.

#include "qel_game/families/common/single_type_contact.hpp"

namespace qel_game::native_type18 {

QEL_SINGLE_TYPE(18)
// An authored actor and a hive child run the same constructor and birth.
QEL_SINGLE_TYPE_BIRTHS(18)

}  // namespace qel_game::native_type18
