#pragma once

#include <cstdint>

#include "qel_game/families/common/wander_near_location.hpp"

namespace qel_game {

// How long a guard wander has run; its limit is the step's own constant.
struct OrdinaryType9WanderLifetime {
  std::uint32_t elapsed_ms = 0;
  friend constexpr bool operator==(const OrdinaryType9WanderLifetime&, const OrdinaryType9WanderLifetime&) = default;
};

// Task state kept in an actor's task owner: the wander's movement target and
// its clock. The publications start it at the actor's own position.
struct OrdinaryType9WanderTaskState {
  wander_near_location::WanderNearPrivateState private_state{};
  OrdinaryType9WanderLifetime lifetime{};
  friend bool operator==(const OrdinaryType9WanderTaskState&, const OrdinaryType9WanderTaskState&) = default;
};

}  // namespace qel_game
