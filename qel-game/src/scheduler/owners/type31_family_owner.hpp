#pragma once

#include <cstdint>

#include "qel_game/scheduler/owners/native_ground_actor_owner.hpp"

namespace qel_game {

// The scheduler owner record of the `NativeType31Family` family: the ground-actor
// owner view of the one profile that fits the actor, and which profile that
// is (the family slot: 0 type 31, 1 type 105, 2 type 73, 3 type 109).
struct Type31FamilyOwner : NativeGroundActorOwnerView {
  std::uint8_t slot = 0;
  friend bool operator==(const Type31FamilyOwner&, const Type31FamilyOwner&) = default;
};

}  // namespace qel_game
