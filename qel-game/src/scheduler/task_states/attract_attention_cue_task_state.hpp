#pragma once

#include <cstdint>

namespace qel_game {

// Task state kept in an actor's task owner: the cue's clock and how long it
// lasts (it ends once the clock has passed its lifetime).
struct AttractAttentionCueTaskState {
  std::uint32_t elapsed_ms = 0;
  std::uint32_t lifetime_ms = 0;
  friend bool operator==(const AttractAttentionCueTaskState&, const AttractAttentionCueTaskState&) = default;
};

}  // namespace qel_game
