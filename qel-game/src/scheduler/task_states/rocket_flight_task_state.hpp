#pragma once

#include <cstdint>

namespace qel_game {

// A rocket's flight: how long it has flown, in ms.
struct RocketFlightTaskState {
  std::uint32_t elapsed_ms = 0;
  friend bool operator==(const RocketFlightTaskState&, const RocketFlightTaskState&) = default;
};

}  // namespace qel_game
