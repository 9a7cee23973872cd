#pragma once

// Type 17 as a captor. The capture recognises a type-17 actor by its
// allocation check and the binding its birth recorded (the store's lease for
// its id, or none for the opening scene's two), and by the type's metadata;
// once a capture ends it chooses the actor's behaviour again through the
// type's own reselection; the carry's retarget, pursuit and following walk it
// with the type's own primary step and mover.

#include "qel_game/families/native_actor_capture/captor_profile.hpp"

namespace qel_game::intro2_type17::carry_tasks {

// The captor kind of type 17.
const native_actor_capture::CaptorKindOperations& captor_kind();

}  // namespace qel_game::intro2_type17::carry_tasks
