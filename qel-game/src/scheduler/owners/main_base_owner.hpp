#pragma once

#include <cstdint>
#include <optional>

#include "qel_game/actors/actor_task_owner.hpp"
#include "qel_game/actors/entity_behavior.hpp"

namespace qel_game {

// The scheduler owner record of the `MainBase` family: what the Main Base's
// owner was adopted from (families/main_base_runtime/live.hpp). An owner is
// valid while its identity, behaviour context and Primary task are the live
// entity's.
struct MainBaseOwner {
  std::optional<entity_behavior::BehaviorContextRuntime> context;  // the entity's at adoption
  std::uint64_t allocation_identity = 0;                           // the Main Base runtime's
  std::uint32_t entity_id = 0;
  actor_task_owner::ActorTaskId task_id = 0;  // the Primary task of the graph
  bool parked = false;                        // a tick failed after its prefix was due
  friend bool operator==(const MainBaseOwner&, const MainBaseOwner&) = default;
};

}  // namespace qel_game
