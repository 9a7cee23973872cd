#pragma once

#include <cstdint>

#include "qel_game/scheduler/owners/native_ground_actor_owner.hpp"

namespace qel_game {

// The scheduler owner record of the `NativeType12Family` family: the ground-actor
// owner view of the one profile that fits the actor, and which profile that
// is (the family slot: 0 type 12, 1 type 127).
struct Type12FamilyOwner : NativeGroundActorOwnerView {
  std::uint8_t slot = 0;
  friend bool operator==(const Type12FamilyOwner&, const Type12FamilyOwner&) = default;
};

}  // namespace qel_game
