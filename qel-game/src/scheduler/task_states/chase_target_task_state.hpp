#pragma once

namespace qel_game {

// Task state kept in an actor's task owner. The family that runs this task
// defines its fields; until then the state carries nothing.
struct ChaseTargetTaskState {
  friend bool operator==(const ChaseTargetTaskState&, const ChaseTargetTaskState&) = default;
};

}  // namespace qel_game
