#pragma once

// The hand-off of a fleeing person whose retained root transition chose a
// root the Run Away production does not run (Go To Job, Attract Attention):
// the Run Away owner becomes a Wander production owner that carries the
// retained transition (its request, its plan, the frozen frame, the
// predecessor's evidence) parked in it, and that owner's retry of a parked
// transition runs at once. A root the retry applies goes on under its own
// owner; a root it cannot apply stays parked in the Wander owner with its
// block, retried on that owner's later ticks. The Run Away owner ends either
// way and the tick reports the Wander production's outcome as its root
// continuation.

#include "qel_game/families/ordinary_type9/ordinary_type9_run_away_production.hpp"

namespace qel_game::ordinary_type9_run_away_production::root_handoff {

// The authority a person handed to a Wander owner carries: the graph the
// person runs now, when the person is the one the authority recorded.
void refresh_handed_authority(OrdinaryType9WanderProductionOwner& next, const entity::Entity& person);

OrdinaryType9RunAwayOwnerTick handoff_root_continuation(OrdinaryType9RunAwayProductionOwner owner,
                                                        entity::EntityManager& store,
                                                        const SchedulerFrameContext& frame,
                                                        qel_formats::world_random::WorldRandom& random,
                                                        const WanderRootOutlets& outlets = {});

}  // namespace qel_game::ordinary_type9_run_away_production::root_handoff
