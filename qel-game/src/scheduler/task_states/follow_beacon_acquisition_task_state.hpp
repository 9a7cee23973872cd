#pragma once

#include <cstdint>

namespace qel_game {

// A wandering actor's look-out for beacons: the range it scores them in (0:
// any distance) and its filter word.
struct FollowBeaconAcquisitionTaskState {
  std::uint32_t route_range = 0;
  std::uint32_t filter_raw = 0;
  friend bool operator==(const FollowBeaconAcquisitionTaskState&, const FollowBeaconAcquisitionTaskState&) = default;
};

}  // namespace qel_game
