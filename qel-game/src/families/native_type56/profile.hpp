#pragma once

// Type 56, born only as a dying type 40's split child (no actor a level
// places authenticates): its profile, checks and tick. Its publication is
// `behavior`'s, its birth `construction`'s.

#include "qel_game/families/common/single_type_contact.hpp"

namespace qel_game::native_type56 {

QEL_SINGLE_TYPE(56)
QEL_SINGLE_TYPE_REGISTRATION(56)

}  // namespace qel_game::native_type56
