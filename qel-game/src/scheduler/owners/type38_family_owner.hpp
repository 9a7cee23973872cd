#pragma once

#include <cstdint>

#include "qel_game/scheduler/owners/native_ground_actor_owner.hpp"

namespace qel_game {

// The scheduler owner record of the `NativeType38Family` family: the ground-actor
// owner view of the one profile that fits the actor, and which profile that
// is (the family slot: 0 type 38, 1 129, 2 119, 3 32, 4 2, 5 107, 6 121).
struct Type38FamilyOwner : NativeGroundActorOwnerView {
  std::uint8_t slot = 0;
  friend bool operator==(const Type38FamilyOwner&, const Type38FamilyOwner&) = default;
};

}  // namespace qel_game
