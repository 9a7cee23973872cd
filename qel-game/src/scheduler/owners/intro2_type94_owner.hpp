#pragma once

#include "qel_game/scheduler/owners/native_ground_actor_owner.hpp"

namespace qel_game {

// The scheduler owner record of the `Intro2Type94` family: the ground-actor view the
// scheduler builds from the live entity when it adopts one. The family adds
// what its own tick keeps.
struct Intro2Type94Owner : NativeGroundActorOwnerView {
  friend bool operator==(const Intro2Type94Owner&, const Intro2Type94Owner&) = default;
};

}  // namespace qel_game
