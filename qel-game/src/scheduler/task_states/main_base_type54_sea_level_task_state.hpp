#pragma once

namespace qel_game {

// Task state kept in an actor's task owner. The family that runs this task
// defines its fields; until then the state carries nothing.
struct MainBaseType54SeaLevelTaskState {
  friend bool operator==(const MainBaseType54SeaLevelTaskState&, const MainBaseType54SeaLevelTaskState&) = default;
};

}  // namespace qel_game
