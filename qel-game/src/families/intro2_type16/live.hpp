#pragma once

// The type-16 family's frame commit: the frame's motion of a ground actor,
// as every ground family commits it (the type-17 frame commits with it too).

#include "qel_game/families/common/native_ground_actor/world.hpp"

namespace qel_game::intro2_type16::live {

using native_ground_actor::live::commit_motion;

}  // namespace qel_game::intro2_type16::live
