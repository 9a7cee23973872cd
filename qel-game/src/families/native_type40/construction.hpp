#pragma once

// The births of type 40: the constructor the level population and the
// opening world run, and the birth alone. It always starts with "Capture
// People", its first choice never counting at birth.

#include "qel_game/families/native_type40/profile.hpp"

namespace qel_game::native_type40::construction {

QEL_SINGLE_TYPE_BIRTHS(40)

}  // namespace qel_game::native_type40::construction
