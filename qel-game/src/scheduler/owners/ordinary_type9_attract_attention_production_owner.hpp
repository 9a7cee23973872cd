#pragma once

#include "qel_game/scheduler/owners/ordinary_type9_production_owner.hpp"

namespace qel_game {

// The scheduler owner record of the `OrdinaryType9AttractAttention` family, built from a person's
// selected initial production or current task under the person's lease.
struct OrdinaryType9AttractAttentionProductionOwner : OrdinaryType9ProductionOwner {
  friend bool operator==(const OrdinaryType9AttractAttentionProductionOwner&, const OrdinaryType9AttractAttentionProductionOwner&) = default;
};

}  // namespace qel_game
