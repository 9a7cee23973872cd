#pragma once

#include <cstdint>

#include "qel_game/families/common/wander_near_location.hpp"

namespace qel_game {

// The private part of an Aim And Fire task: the tracked target the attack
// aims at (the same record the chase keeps), and the optional aim sound with
// its period.
struct AimAndFirePrivateState {
  wander_near_location::WanderNearPrivateState mover_prefix{};
  std::uint32_t optional_sound_id_raw = 0;  // 0: no aim sound
  std::int32_t sound_period_us_raw = 0;

  friend bool operator==(const AimAndFirePrivateState&, const AimAndFirePrivateState&) = default;
};

}  // namespace qel_game
