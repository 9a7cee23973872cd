#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "qel_game/actors/actor_task_owner.hpp"
#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/actors/entity_collision_state.hpp"

namespace qel_game {

// The scheduler owner record of the `CleansingVehicle` family: the checked
// view of one live cleansing vehicle, built by the family's `adopt`. Each
// frame the tick adopts the vehicle afresh and drops a stored owner that no
// longer matches it. A halted owner is one whose stepped frame ended in a
// block: it is kept, but never ticked or mutated from outside again.
struct CleansingVehicleOwner {
  std::uint64_t frame_token = 0;  // the vehicle's allocation word: (store generation << 32) | id
  std::uint32_t entity_id = 0;
  std::array<std::optional<actor_task_owner::ActorTaskId>, 3> task_slots{};
  entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime> behavior_context;
  bool halted = false;
  friend bool operator==(const CleansingVehicleOwner&, const CleansingVehicleOwner&) = default;
};

}  // namespace qel_game
