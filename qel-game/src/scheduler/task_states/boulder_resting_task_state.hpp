#pragma once

#include <cstdint>

namespace qel_game {

// A boulder at rest: the time it has rested.
struct BoulderRestingTaskState {
  std::uint32_t elapsed_ms = 0;
  friend bool operator==(const BoulderRestingTaskState&, const BoulderRestingTaskState&) = default;
};

}  // namespace qel_game
