#pragma once

#include <array>
#include <cstdint>

namespace qel_game {

// A body that dies when moved: how long its task has run and the raw
// position (signed 16-bit words) it last stood at.
struct DieWhenMovedTaskState {
  std::uint32_t elapsed_ms = 0;
  std::array<std::int16_t, 3> stored_position{};
  friend bool operator==(const DieWhenMovedTaskState&, const DieWhenMovedTaskState&) = default;
};

}  // namespace qel_game
