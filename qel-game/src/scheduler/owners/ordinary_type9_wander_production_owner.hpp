#pragma once

#include "qel_game/scheduler/owners/ordinary_type9_production_owner.hpp"

namespace qel_game {

// The scheduler owner record of the `OrdinaryType9Wander` family, built from a person's
// selected initial production or current task under the person's lease.
struct OrdinaryType9WanderProductionOwner : OrdinaryType9ProductionOwner {
  friend bool operator==(const OrdinaryType9WanderProductionOwner&, const OrdinaryType9WanderProductionOwner&) = default;
};

}  // namespace qel_game
