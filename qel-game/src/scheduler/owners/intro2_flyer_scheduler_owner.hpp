#pragma once

#include <cstdint>
#include <optional>

#include "qel_game/families/intro2_flyers/records.hpp"

namespace qel_game {

// The scheduler owner record of the `Intro2FlyerScheduler` family: the flyer
// it drives, a copy of the flyer's provenance as adoption found it, and the
// block it was parked with (none while it runs).
struct Intro2FlyerSchedulerOwner {
  std::uint32_t entity_id = 0;
  std::optional<intro2_flyers::FlyerBirthProvenance> birth_provenance;
  std::optional<intro2_flyers::Intro2FlyerRuntimeBlock> parked;
  friend bool operator==(const Intro2FlyerSchedulerOwner&, const Intro2FlyerSchedulerOwner&) = default;
};

}  // namespace qel_game
