#pragma once

namespace qel_game {

// Task state kept in an actor's task owner. The family that runs this task
// defines its fields; until then the state carries nothing.
struct OrdinaryType9WanderTaskState {
  friend bool operator==(const OrdinaryType9WanderTaskState&, const OrdinaryType9WanderTaskState&) = default;
};

}  // namespace qel_game
