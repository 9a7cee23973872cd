#pragma once

namespace qel_game {

// Task state kept in an actor's task owner. The family that runs this task
// defines its fields; until then the state carries nothing.
struct Type60ExplodingRingTaskState {
  friend bool operator==(const Type60ExplodingRingTaskState&, const Type60ExplodingRingTaskState&) = default;
};

}  // namespace qel_game
