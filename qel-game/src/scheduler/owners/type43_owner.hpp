#pragma once

#include "qel_game/scheduler/owners/native_ground_actor_owner.hpp"

namespace qel_game {

// The scheduler owner record of the `NativeType43` family: the ground-actor view the
// scheduler builds from the live entity when it adopts one. The family adds
// what its own tick keeps.
struct Type43Owner : NativeGroundActorOwnerView {
  friend bool operator==(const Type43Owner&, const Type43Owner&) = default;
};

}  // namespace qel_game
