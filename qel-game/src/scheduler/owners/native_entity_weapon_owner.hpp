#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "qel_game/actors/actor_task_owner.hpp"

namespace qel_game {

// The scheduler owner record of the `NativeWeapon` family: an entity weapon
// (grenade, depth charge, rocket, meteor, proximity mine, guided missile) in
// flight. The weapon family completes it.
struct NativeEntityWeaponOwner {
  std::array<std::optional<actor_task_owner::ActorTaskId>, 3> task_slots{};  // Primary, Secondary, Tertiary
  std::uint64_t frame_token = 0;
  std::uint32_t entity_id = 0;
  std::uint8_t weapon_kind = 0;  // 0 to 5
  friend bool operator==(const NativeEntityWeaponOwner&, const NativeEntityWeaponOwner&) = default;
};

}  // namespace qel_game
