#pragma once

// The hand-off of a fleeing person whose retained root transition chose a
// root the Run Away production does not run (Go To Job, Attract Attention):
// the Run Away owner becomes a Wander production owner that carries the
// retained transition (its plan, the frozen frame, the predecessor's
// evidence) in its parked root transition, and that transition is retried
// at once against the whole person. A Go To Job root the retry applies goes
// on under a Go To Job owner; a root it cannot apply stays parked in the
// Wander owner with its block, which that owner reports until it is taken
// up. The Run Away owner ends either way and the tick reports the Wander
// production's outcome as its root continuation.

#include "qel_game/families/ordinary_type9/ordinary_type9_run_away_production.hpp"

namespace qel_game::ordinary_type9_run_away_production::root_handoff {

OrdinaryType9RunAwayOwnerTick handoff_root_continuation(OrdinaryType9RunAwayProductionOwner owner,
                                                        entity::EntityManager& store,
                                                        const SchedulerFrameContext& frame,
                                                        qel_formats::world_random::WorldRandom& random);

}  // namespace qel_game::ordinary_type9_run_away_production::root_handoff
