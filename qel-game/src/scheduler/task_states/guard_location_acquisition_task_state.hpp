#pragma once

#include <cstdint>

namespace qel_game {

// A guard's look-out. The override replaces the actor's own filter: 0 keeps
// it, 0xFFFFFFFF searches the actor's own type, any other value is the filter.
struct GuardLocationAcquisitionTaskState {
  std::uint32_t constructor_filter_override_raw = 0;
  friend bool operator==(const GuardLocationAcquisitionTaskState&, const GuardLocationAcquisitionTaskState&) = default;
};

}  // namespace qel_game
