#pragma once

// The block a type-40 actor keeps in its entity (see the single-type runtime).

#include "qel_game/families/common/single_type_runtime.hpp"

namespace qel_game::native_type40 {

using Type40Runtime = single_type_ground::SingleTypeRuntime<40>;

}  // namespace qel_game::native_type40
