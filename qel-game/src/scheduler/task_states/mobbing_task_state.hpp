#pragma once

#include "qel_game/families/common/wander_near_location.hpp"

namespace qel_game {

// A mobbing approach or dive: the target's id, the words 1 and 0, and where
// the actor was when the style was published.
struct MobbingTaskState {
  wander_near_location::WanderNearPrivateState private_state{};
  friend bool operator==(const MobbingTaskState&, const MobbingTaskState&) = default;
};

}  // namespace qel_game
