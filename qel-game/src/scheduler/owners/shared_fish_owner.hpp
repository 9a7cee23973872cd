#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "qel_game/actors/actor_task_owner.hpp"
#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/actors/entity_collision_state.hpp"

namespace qel_game {

// The scheduler owner record of the `SharedFish` family: the checked view of
// one published fish or shark, built by the family's `adopt`. Each frame the
// tick adopts the fish afresh and drops a stored owner that no longer
// matches it. A parked owner is one whose frame ended in a block after the
// fish had been written: it is kept, but never ticked again until the
// scheduler replaces it.
struct SharedFishOwner {
  std::uint64_t frame_token = 0;  // the fish's allocation word: (store generation << 32) | id
  std::uint32_t entity_id = 0;
  std::array<std::optional<actor_task_owner::ActorTaskId>, 3> task_slots{};
  entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime> behavior_context;
  bool parked = false;
  friend bool operator==(const SharedFishOwner&, const SharedFishOwner&) = default;
};

}  // namespace qel_game
