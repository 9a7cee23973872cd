#pragma once

#include <cstdint>

#include "qel_game/families/common/wander_near_location.hpp"

namespace qel_game {

// A cleansing vehicle's drive toward infected terrain: how long it has run,
// and the mover's target (the cell it drives to, at its spawn height).
struct CleansingMovementTaskState {
  std::uint32_t elapsed_ms = 0;
  std::uint32_t working_word = 1;
  wander_near_location::WanderNearPrivateState target{};
  friend bool operator==(const CleansingMovementTaskState&, const CleansingMovementTaskState&) = default;
};

}  // namespace qel_game
