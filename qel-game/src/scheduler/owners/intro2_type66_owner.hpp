#pragma once

#include <cstdint>
#include <optional>

#include "qel_game/actors/actor_task_owner.hpp"
#include "qel_game/actors/entity_behavior.hpp"

namespace qel_game {

// The scheduler's view of one working factory: the observation of its
// allocation, its behaviour context and Primary task when it was adopted,
// and the production task's tick sequence (none while the factory lies
// dormant).
struct Intro2Type66Owner {
  std::uint64_t frame_token = 0;  // the allocation identity observed: (generation << 32) | id
  std::uint32_t entity_id = 0;
  std::optional<entity_behavior::BehaviorContextRuntime> context{};
  actor_task_owner::ActorTaskId primary = 0;
  std::optional<std::uint64_t> sequence{};
  bool pending = false;  // a tick refused after its prefix: never ticked again
  friend bool operator==(const Intro2Type66Owner&, const Intro2Type66Owner&) = default;
};

}  // namespace qel_game
