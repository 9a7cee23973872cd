#pragma once

// The block a type-26 actor keeps in its entity from its birth on: its
// retained identity (the spawn index its birth saw, the store lease and the
// id it expects), the steering state its mover frames drive and where its
// birth placed it.

#include "qel_game/families/common/single_type_runtime.hpp"

namespace qel_game::intro2_type26_defecate_morbex {

using Type26Runtime = single_type_ground::SingleTypeRuntime<26>;

}  // namespace qel_game::intro2_type26_defecate_morbex
