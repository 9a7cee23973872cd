#pragma once

#include <cstdint>

#include "qel_game/scheduler/owners/native_ground_actor_owner.hpp"

namespace qel_game {

// The scheduler owner record of the `NativeType30` family: the ground-actor
// owner view of the one profile that fits the actor, and which profile that
// is (the family slot: 0 type 30, 1 type 33).
struct Type30FamilyOwner : NativeGroundActorOwnerView {
  std::uint8_t slot = 0;
  // Set for the view of a family-born actor; clear for an opening-world
  // walker, which the family drives as a bare K/L mover.
  bool native_frame = false;
  friend bool operator==(const Type30FamilyOwner&, const Type30FamilyOwner&) = default;
};

}  // namespace qel_game
