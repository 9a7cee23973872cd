#pragma once

namespace qel_game {

// Task state kept in an actor's task owner. The family that runs this task
// defines its fields; until then the state carries nothing.
struct SharkAttackTaskState {
  friend bool operator==(const SharkAttackTaskState&, const SharkAttackTaskState&) = default;
};

}  // namespace qel_game
