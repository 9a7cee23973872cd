#pragma once

// The block a type-122 actor keeps in its entity (see the single-type runtime).

#include "qel_game/families/common/single_type_runtime.hpp"

namespace qel_game::native_type122 {

using Type122Runtime = single_type_ground::SingleTypeRuntime<122>;

}  // namespace qel_game::native_type122
