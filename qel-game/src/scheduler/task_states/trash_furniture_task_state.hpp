#pragma once

namespace qel_game {

// Task state kept in an actor's task owner. The family that runs this task
// defines its fields; until then the state carries nothing.
struct TrashFurnitureTaskState {
  friend bool operator==(const TrashFurnitureTaskState&, const TrashFurnitureTaskState&) = default;
};

}  // namespace qel_game
