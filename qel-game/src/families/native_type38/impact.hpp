#pragma once

// A particle's hit on an actor of the type-38 family during play: the
// ground actors' hit sequence with the member the actor's allocation names.
// The family's hit sound is left unresolved by most of its records, so an
// unresolved sound plays nothing and stops nothing; a lethal hit runs the
// class-49 terminal death and, once the death is registered, a later refusal
// leaves the dying actor's owner to go on to its death. The turrets in their
// gun-turret style reselect only when a hit switched their model.

#include <cstdint>

#include "qel_game/families/common/shared_actor_impact.hpp"
#include "qel_game/families/common/shared_actor_impact/ground_hit.hpp"

namespace qel_game::native_type38::impact {

using native_ground_actor::impact::NativeGroundImpactOutcome;

// The hit on `hit.target`: "native allocation" (unchanged) for an actor that
// is missing or not of the family; otherwise the sequence's outcome.
NativeGroundImpactOutcome apply_playing_type38_family_particle_hit(const shared_actor_impact::PlayingActorHitContext& context,
                                                                   const world_fx::ParticleEntityImpact& hit);

}  // namespace qel_game::native_type38::impact
