#pragma once

// The block a type-53 actor keeps in its entity from its birth on: how it was
// allocated (its spawn record, the store lease, its id twice), the copies of
// its four model slots it is compared against on every frame, the steering
// state its mover frames drive and where its birth placed it.

#include "qel_game/families/common/single_type_runtime.hpp"

namespace qel_game::intro2_type53 {

using Type53Runtime = single_type_ground::SingleTypeRuntime<53>;

}  // namespace qel_game::intro2_type53
