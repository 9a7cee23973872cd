#pragma once

namespace qel_game {

// Task state kept in an actor's task owner. The family that runs this task
// defines its fields; until then the state carries nothing.
struct FollowBeaconAcquisitionTaskState {
  friend bool operator==(const FollowBeaconAcquisitionTaskState&, const FollowBeaconAcquisitionTaskState&) = default;
};

}  // namespace qel_game
