#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "qel_game/actors/entity_behavior.hpp"

namespace qel_game {

// The scheduler owner record of the `Intro2GunTurret` family: the turret's
// task slots and behaviour context as they stood at adoption, its handle and
// id, and whether a failure parked it.
struct Intro2GunTurretOwner {
  std::uint32_t entity_id = 0;
  bool pending = false;  // set on the owner that stands in while the turret's exploding death runs
  std::array<std::optional<std::uint64_t>, 3> slots{};
  std::optional<entity_behavior::BehaviorContextRuntime> behavior_context;
  std::uint64_t handle = 0;
  bool parked = false;
  friend bool operator==(const Intro2GunTurretOwner&, const Intro2GunTurretOwner&) = default;
};

}  // namespace qel_game
