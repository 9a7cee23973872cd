#pragma once

#include "qel_game/scheduler/owners/native_ground_actor_owner.hpp"

namespace qel_game {

// The scheduler owner record of the `Intro2Type16` family: the checked view
// of a type-16/128 actor its family adopts (its task slots, a copy of its
// behaviour context, its lease and id), parked (`blocked_prefix`) after a
// frame that stopped once its timing plan was committed.
struct Intro2Type16Owner : NativeGroundActorOwnerView {
  friend bool operator==(const Intro2Type16Owner&, const Intro2Type16Owner&) = default;
};

}  // namespace qel_game
