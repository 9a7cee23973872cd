#pragma once

// A particle hitting a rolling boulder. The checks come first and change
// nothing: the boulder and its particle, the particle's provenance, the
// boulder's allocation and type, and its owner at a completed boundary. Then
// the hit changes it: a model-switch particle switches its model, any other
// records its tick and wakes a resting boulder; a hit that carries damage
// knocks it back and goes through checked damage, whose lethal hit explodes a
// small boulder and splits a large one. A refusal after the first change
// parks the boulder's owner.

#include "qel_game/families/common/shared_actor_impact.hpp"

namespace qel_game::rolling_boulder::impact {

inline constexpr std::string_view UNSUPPORTED_BOULDER_TARGET = "unsupported411180 boulder target";

// Not applicable (no boulder), applied with checked damage's figures, or
// blocked at a named condition (`committed_prefix`: the owner was parked).
using RollingBoulderImpactOutcome = shared_actor_impact::FamilyHitOutcome;

RollingBoulderImpactOutcome apply_rolling_boulder_particle_hit(const shared_actor_impact::PlayingActorHitContext& context,
                                                               const world_fx::ParticleEntityImpact& hit);

}  // namespace qel_game::rolling_boulder::impact
