#pragma once

#include <cstdint>

namespace qel_game {

// Task state kept in an actor's task owner: how long the actor has been dying.
struct CommonDyingTaskState {
  std::uint32_t elapsed_ms = 0;
  friend bool operator==(const CommonDyingTaskState&, const CommonDyingTaskState&) = default;
};

}  // namespace qel_game
