#pragma once

// The block a type-56 actor keeps in its entity (see the single-type runtime).

#include "qel_game/families/common/single_type_runtime.hpp"

namespace qel_game::native_type56 {

using Type56Runtime = single_type_ground::SingleTypeRuntime<56>;

}  // namespace qel_game::native_type56
