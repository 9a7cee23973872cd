#pragma once

#include <cstdint>

namespace qel_game {

// A dormant graph's timer task: how long it has run since it was published.
struct Class0TimerTaskState {
  std::uint32_t elapsed_ms = 0;
  friend bool operator==(const Class0TimerTaskState&, const Class0TimerTaskState&) = default;
};

}  // namespace qel_game
