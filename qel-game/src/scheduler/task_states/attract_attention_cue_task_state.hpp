#pragma once

namespace qel_game {

// Task state kept in an actor's task owner. The family that runs this task
// defines its fields; until then the state carries nothing.
struct AttractAttentionCueTaskState {
  friend bool operator==(const AttractAttentionCueTaskState&, const AttractAttentionCueTaskState&) = default;
};

}  // namespace qel_game
