#pragma once

#include <cstdint>

namespace qel_game {

// The scheduler owner record of the `OrdinaryType47Scheduler` family. The family defines its
// fields; until then the record holds what the scheduler reads of it: the entity it drives.
struct OrdinaryType47SchedulerOwner {
  std::uint32_t entity_id = 0;
  friend bool operator==(const OrdinaryType47SchedulerOwner&, const OrdinaryType47SchedulerOwner&) = default;
};

}  // namespace qel_game
