#pragma once

#include <cstdint>
#include <optional>

namespace qel_game {

// Task state kept in an actor's task owner: an exploding person's countdown.
// The family that runs this task defines the rest; until then the state
// carries what the Main-Base abort compares at the end of the countdown: its
// duration and elapsed time (ms) and the payload word the task was started with.
struct ExplodingPersonTaskState {
  std::uint32_t duration_ms = 0;
  std::uint32_t elapsed_ms = 0;
  std::optional<std::uint64_t> payload;
  friend bool operator==(const ExplodingPersonTaskState&, const ExplodingPersonTaskState&) = default;
};

}  // namespace qel_game
