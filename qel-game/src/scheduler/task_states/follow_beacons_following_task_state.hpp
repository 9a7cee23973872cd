#pragma once

#include <cstdint>

#include "qel_game/families/common/wander_near_location.hpp"

namespace qel_game {

// The clock of a beacon follower: due once it passes 9000 ms.
struct FollowBeaconsFollowingLifetime {
  std::uint32_t elapsed_ms = 0;
  friend bool operator==(const FollowBeaconsFollowingLifetime&, const FollowBeaconsFollowingLifetime&) = default;
};

// An actor walking toward the beacon it picked (tracked in the private state).
struct FollowBeaconsFollowingTaskState {
  wander_near_location::WanderNearPrivateState private_state{};
  FollowBeaconsFollowingLifetime lifetime{};
  friend bool operator==(const FollowBeaconsFollowingTaskState&, const FollowBeaconsFollowingTaskState&) = default;
};

}  // namespace qel_game
