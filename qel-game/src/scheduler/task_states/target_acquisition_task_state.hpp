#pragma once

#include <cstdint>

namespace qel_game {

// A searching actor's look-out for a target: its radius (0: unbounded), its
// filter (0: the actor's own type, otherwise a capability mask) and the
// constructor's override of the filter (0: none; 0xFFFFFFFF: own type).
struct TargetAcquisitionTaskState {
  std::uint32_t radius = 0;
  std::uint32_t filter = 0;
  std::uint32_t constructor_filter_override_raw = 0;
  friend bool operator==(const TargetAcquisitionTaskState&, const TargetAcquisitionTaskState&) = default;
};

}  // namespace qel_game
