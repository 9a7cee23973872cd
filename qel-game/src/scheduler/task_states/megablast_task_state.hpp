#pragma once

#include <array>
#include <cstdint>

namespace qel_game {

// Task state kept in an actor's task owner. The family that runs this task
// defines its fields; the model shows the first two words.
struct MegablastTaskState {
  std::array<std::uint16_t, 2> leading_words{};
  friend bool operator==(const MegablastTaskState&, const MegablastTaskState&) = default;
};

}  // namespace qel_game
