#pragma once

#include <array>
#include <cstdint>

namespace qel_game {

// A body rolling or flying over the ground (a boulder, a meteor, a grenade):
// how many steps it has stood still, its movement words, its clock and where
// it was at its last step. The families that roll add their death
// continuation.
struct BoulderRollingTaskState {
  std::uint32_t stationary_visits = 0;
  std::uint32_t direction_raw_at_0x10 = 1;
  std::uint32_t movement_words_at_0x14 = 0;
  std::uint32_t elapsed_ms = 0;
  std::array<std::uint16_t, 3> previous_position_raw{};  // x, y, z

  // The state a launch publishes: nothing rolled yet, starting at `position`.
  static constexpr BoulderRollingTaskState flight(const std::array<std::uint16_t, 3>& position) {
    BoulderRollingTaskState s;
    s.previous_position_raw = position;
    return s;
  }

  friend bool operator==(const BoulderRollingTaskState&, const BoulderRollingTaskState&) = default;
};

}  // namespace qel_game
