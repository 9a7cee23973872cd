#pragma once

#include <cstdint>

#include "qel_game/scheduler/owners/native_ground_actor_owner.hpp"

namespace qel_game {

// The scheduler owner record of the `NativeType76Family` family: the ground-actor
// owner view of the one profile that fits the actor, and which profile that
// is (the family slot: 0 type 76, 1 type 77).
struct Type76FamilyOwner : NativeGroundActorOwnerView {
  std::uint8_t slot = 0;
  friend bool operator==(const Type76FamilyOwner&, const Type76FamilyOwner&) = default;
};

}  // namespace qel_game
