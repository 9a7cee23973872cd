#pragma once

#include <cstdint>

#include "qel_game/scheduler/task_states/shared_target_route_task_state.hpp"

namespace qel_game {

// Task state kept in an actor's task owner. The family that runs this task
// defines the rest of its fields; the scheduler reads the first word (non-zero
// once the job has been chosen), the dispatcher the route to the job.
struct GoToJobTaskState {
  std::uint32_t first_word = 0;
  SharedTargetRouteTaskState shared_target_route{};
  friend bool operator==(const GoToJobTaskState&, const GoToJobTaskState&) = default;
};

}  // namespace qel_game
