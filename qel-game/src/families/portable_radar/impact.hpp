#pragma once

// A particle hitting a portable radar. The checks come first and change
// nothing: the particle's provenance, the radar's type and allocation, and
// its owner at a completed boundary. Then the hit changes it: a model-switch
// particle switches its model, any other records its tick; a hit that
// carries damage knocks it back and goes through checked damage, whose lethal
// hit runs the standard exploding death. Unlike a boulder the radar is not
// woken and shows no accepted hit. A refusal after the first change parks
// the radar's owner.

#include "qel_game/families/common/shared_actor_impact.hpp"

namespace qel_game::portable_radar::impact {

// Not applicable (no radar), applied with checked damage's figures, or
// blocked at a named condition (`committed_prefix`: the owner was parked).
using PortableRadarImpactOutcome = shared_actor_impact::FamilyHitOutcome;

PortableRadarImpactOutcome apply_playing_portable_radar_particle_hit(
    const shared_actor_impact::PlayingActorHitContext& context, const world_fx::ParticleEntityImpact& hit);

}  // namespace qel_game::portable_radar::impact
