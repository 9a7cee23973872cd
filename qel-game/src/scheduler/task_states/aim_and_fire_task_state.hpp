/*
 * Joins an attack's private aiming data to its clock, so that one equality test covers both.
 */
#pragma once

#include <cstdint>

#include "qel_game/scheduler/task_states/aim_and_fire_private_state.hpp"

namespace qel_game {

struct AimAndFireTaskState {
  AimAndFirePrivateState private_state;
  std::uint32_t elapsed_ms = 0;  // the task's millisecond clock

  friend bool operator==(const AimAndFireTaskState&, const AimAndFireTaskState&) = default;
};

}  // namespace qel_game
