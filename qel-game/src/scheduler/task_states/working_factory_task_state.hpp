#pragma once

#include <cstdint>

namespace qel_game {

// A working factory's production task: the owner identity it was published
// under, whether the current attack has been announced, how long it has run
// and the sequence its next tick takes.
struct WorkingFactoryTaskState {
  std::uint64_t owner_allocation_identity = 0;
  bool under_attack_notification_latched = false;
  std::uint32_t elapsed_ms = 0;
  std::uint64_t next_tick_sequence = 1;
  friend bool operator==(const WorkingFactoryTaskState&, const WorkingFactoryTaskState&) = default;
};

}  // namespace qel_game
