#pragma once

// The block a type-18 actor keeps in its entity (see the single-type runtime).

#include "qel_game/families/common/single_type_runtime.hpp"

namespace qel_game::native_type18 {

using Type18Runtime = single_type_ground::SingleTypeRuntime<18>;

}  // namespace qel_game::native_type18
