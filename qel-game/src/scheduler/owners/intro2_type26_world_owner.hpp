#pragma once

#include <cstdint>

#include "qel_game/scheduler/owners/native_ground_actor_owner.hpp"

namespace qel_game {

// The scheduler owner record of the `Intro2Type26` family: the verified view
// of a type-26 actor its last adoption took (its task slots, a copy of its
// behaviour context, the store's lease, its id and whether an earlier frame
// parked it after committing its scheduler prefix).
struct Intro2Type26WorldOwner : NativeGroundActorOwnerView {
  std::uint8_t slot = 0;  // the family's one profile
  friend bool operator==(const Intro2Type26WorldOwner&, const Intro2Type26WorldOwner&) = default;
};

}  // namespace qel_game
