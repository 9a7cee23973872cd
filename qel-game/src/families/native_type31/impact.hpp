#pragma once

// A particle's hit on an actor of the type-31 family (types 31, 105, 73 and
// 109) during play: the ground actors' hit sequence with the member the
// actor's runtime block names. A lethal hit runs the member's death: type 31
// splits into type-105 actors, type 105 dies quietly, types 73 and 109 split
// into their own kind when the blow asks for it and die quietly otherwise.
// Once a death is registered, a later refusal leaves the dying actor's owner
// to go on to its death.

#include <cstdint>

#include "qel_game/families/common/shared_actor_impact.hpp"
#include "qel_game/families/common/shared_actor_impact/ground_hit.hpp"

namespace qel_game::native_type31::impact {

using native_ground_actor::impact::NativeGroundImpactOutcome;

// The hit on `hit.target`: "native allocation" (unchanged) for an actor that
// is missing or fails the family's allocation check; otherwise the
// sequence's outcome.
NativeGroundImpactOutcome apply_type31_family_particle_hit(const shared_actor_impact::PlayingActorHitContext& context,
                                                           const world_fx::ParticleEntityImpact& hit);

}  // namespace qel_game::native_type31::impact
