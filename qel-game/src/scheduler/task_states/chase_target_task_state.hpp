#pragma once

#include <cstdint>

#include "qel_game/families/common/wander_near_location.hpp"

namespace qel_game {

// The milliseconds a chase has been visited; the live chase ends it past 5000.
struct WanderNearLifetime {
  std::uint32_t elapsed_ms = 0;
  friend constexpr bool operator==(const WanderNearLifetime&, const WanderNearLifetime&) = default;
};

// An actor pursuing the entity its private state tracks.
struct ChaseTargetTaskState {
  wander_near_location::WanderNearPrivateState private_state{};
  WanderNearLifetime lifetime{};
  friend bool operator==(const ChaseTargetTaskState&, const ChaseTargetTaskState&) = default;
};

}  // namespace qel_game
