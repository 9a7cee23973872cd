#pragma once

#include <array>
#include <cstdint>

#include "qel_game/families/common/wander_near_location.hpp"

namespace qel_game {

// A shark's hunt: its two speeds (the base, and what the approach and the
// charge add), the prey it chose, the phase (0 choosing, 1 approaching,
// 2 retreating, 3 charging) with its timer, the point it swims to and the
// speed it hands its swimming.
struct SharkAttackTaskState {
  std::array<std::int32_t, 2> speeds{};
  std::uint32_t prey = 0;
  std::uint32_t phase = 0;
  std::uint32_t timer_micros = 0;
  wander_near_location::WanderNearPrivateState target{};
  std::int32_t speed = 0;
  friend bool operator==(const SharkAttackTaskState&, const SharkAttackTaskState&) = default;
};

}  // namespace qel_game
