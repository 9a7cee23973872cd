#pragma once

#include "qel_game/scheduler/owners/native_ground_actor_owner.hpp"

namespace qel_game {

// The scheduler owner record of the `Intro2Type58` family: the checked view
// of a type-58 actor its family adopts, as the type-16 family's.
struct Intro2Type58Owner : NativeGroundActorOwnerView {
  friend bool operator==(const Intro2Type58Owner&, const Intro2Type58Owner&) = default;
};

}  // namespace qel_game
