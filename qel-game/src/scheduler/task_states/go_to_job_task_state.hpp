#pragma once

#include <cstdint>

namespace qel_game {

// Task state kept in an actor's task owner. The family that runs this task
// defines the rest of its fields; the scheduler reads the first word (non-zero
// once the job has been chosen).
struct GoToJobTaskState {
  std::uint32_t first_word = 0;
  friend bool operator==(const GoToJobTaskState&, const GoToJobTaskState&) = default;
};

}  // namespace qel_game
