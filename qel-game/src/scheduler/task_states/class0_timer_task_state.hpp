#pragma once

namespace qel_game {

// Task state kept in an actor's task owner. The family that runs this task
// defines its fields; until then the state carries nothing.
struct Class0TimerTaskState {
  friend bool operator==(const Class0TimerTaskState&, const Class0TimerTaskState&) = default;
};

}  // namespace qel_game
