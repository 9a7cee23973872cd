#pragma once

#include "qel_game/scheduler/owners/ordinary_type9_production_owner.hpp"

namespace qel_game {

// The scheduler owner record of the `OrdinaryType9RunAway` family, built from a person's
// selected initial production or current task under the person's lease.
struct OrdinaryType9RunAwayProductionOwner : OrdinaryType9ProductionOwner {
  bool fleeing = false;  // in its fleeing stage; else acquiring
  friend bool operator==(const OrdinaryType9RunAwayProductionOwner&, const OrdinaryType9RunAwayProductionOwner&) = default;
};

}  // namespace qel_game
