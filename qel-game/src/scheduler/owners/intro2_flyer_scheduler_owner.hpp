#pragma once

#include <cstdint>

namespace qel_game {

// The scheduler owner record of the `Intro2FlyerScheduler` family. The family defines its
// fields; until then the record holds what the scheduler reads of it: the entity it drives.
struct Intro2FlyerSchedulerOwner {
  std::uint32_t entity_id = 0;
  friend bool operator==(const Intro2FlyerSchedulerOwner&, const Intro2FlyerSchedulerOwner&) = default;
};

}  // namespace qel_game
