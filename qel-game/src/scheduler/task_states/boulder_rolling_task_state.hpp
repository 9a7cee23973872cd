#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "qel_game/actors/hover.hpp"
#include "qel_game/scheduler/task_states/meteor_terminal_receipt.hpp"

namespace qel_game {

// A body rolling or flying over the ground (a boulder, a meteor, a grenade):
// how many steps it has stood still, its movement words, its clock and where
// it was at its last step. The families that roll add their death
// continuation.
struct BoulderRollingTaskState {
  std::optional<MeteorRadialContinuation> radial_continuation;  // a meteor's begun death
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

  // One rolling step at `position`: the clock advances, a body that has not
  // moved for more than ten steps stalls (true, and nothing else changes);
  // one that moved turns its basis with the roll (when `roll` is set) and
  // loses horizontal speed to friction. `size` is the model's size word.
  bool step(const std::array<std::uint16_t, 3>& position, hover::RawVelocity& velocity, hover::HoverBasis& basis,
            std::uint16_t size, std::uint32_t elapsed_micros, bool roll);

  friend bool operator==(const BoulderRollingTaskState&, const BoulderRollingTaskState&) = default;
};

}  // namespace qel_game
