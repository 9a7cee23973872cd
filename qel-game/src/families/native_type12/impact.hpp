#pragma once

// A particle's hit on an actor of the type-12 family (types 12 and 127)
// during play: the ground actors' hit sequence with the member the actor's
// runtime block names. A lethal hit runs the class-49 terminal death in the
// Playing static world; once the death is registered, a later refusal leaves
// the dying actor's owner to go on to its death.

#include <cstdint>

#include "qel_game/families/common/shared_actor_impact.hpp"
#include "qel_game/families/common/shared_actor_impact/ground_hit.hpp"

namespace qel_game::native_type12::impact {

using native_ground_actor::impact::NativeGroundImpactOutcome;

// The hit on `hit.target`: "native allocation" (unchanged) for an actor that
// is missing or fails the family's allocation check; otherwise the
// sequence's outcome.
NativeGroundImpactOutcome apply_playing_type12_family_particle_hit(const shared_actor_impact::PlayingActorHitContext& context,
                                                                   const world_fx::ParticleEntityImpact& hit);

}  // namespace qel_game::native_type12::impact
