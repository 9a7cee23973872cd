#pragma once

#include <cstdint>

#include "qel_game/families/common/wander_near_location.hpp"

namespace qel_game {

// A wander that picks a new point around the actor now and then.
struct SharedRetargetTaskState {
  wander_near_location::WanderNearPrivateState private_state{};
  std::uint32_t elapsed_ms = 0;
  std::uint32_t lifetime_ms = 0;
  friend bool operator==(const SharedRetargetTaskState&, const SharedRetargetTaskState&) = default;
};

}  // namespace qel_game
