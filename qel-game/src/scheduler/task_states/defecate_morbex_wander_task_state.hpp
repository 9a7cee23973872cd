#pragma once

#include <cstdint>

#include "qel_game/families/common/wander_near_location.hpp"

namespace qel_game {

// The moving half of an infecting actor's task pair: a wander that starts at
// the actor's own position.
struct DefecateMorbexWanderTaskState {
  wander_near_location::WanderNearPrivateState private_state{};
  std::uint32_t elapsed_ms = 0;
  friend bool operator==(const DefecateMorbexWanderTaskState&, const DefecateMorbexWanderTaskState&) = default;
};

}  // namespace qel_game
