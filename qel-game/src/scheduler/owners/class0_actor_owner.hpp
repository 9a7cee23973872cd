#pragma once

#include <cstdint>

#include "qel_game/actors/actor_task_owner.hpp"
#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/actors/entity_collision_state.hpp"

namespace qel_game {

// The scheduler owner record of the `Class0Actor` family: a proof that the
// actor is still the allocation it was (its lease and id), with the behaviour
// context and the Primary task it ran when the owner was adopted.
struct Class0ActorOwner {
  std::uint64_t frame_token = 0;  // the actor's lease: (lease word << 32) | id
  std::uint32_t entity_id = 0;
  entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime> context{};
  actor_task_owner::ActorTaskId primary = 0;
  friend bool operator==(const Class0ActorOwner&, const Class0ActorOwner&) = default;
};

}  // namespace qel_game
