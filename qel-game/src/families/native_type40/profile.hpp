#pragma once

// Type 40, which splits into type-56 actors when it dies: its profile (with
// a task-graph rule of its own, `search::graph_authenticates`), checks and
// tick. Its births are `construction`'s.

#include "qel_game/families/common/single_type_contact.hpp"

namespace qel_game::native_type40 {

QEL_SINGLE_TYPE(40)
QEL_SINGLE_TYPE_REGISTRATION(40)

}  // namespace qel_game::native_type40
