#pragma once

// The block a type-28 actor keeps in its entity (see the single-type runtime).

#include "qel_game/families/common/single_type_runtime.hpp"

namespace qel_game::native_type28 {

using Type28Runtime = single_type_ground::SingleTypeRuntime<28>;

}  // namespace qel_game::native_type28
