#pragma once

// A particle or projectile hitting a cleansing vehicle: the particle's
// provenance is checked, the vehicle is taken from the scheduler's custody,
// the model-switch particles switch its model (every other hit records its
// tick), the hit knocks it back, the checked damage lowers its health (and
// starts its exploding death when the health runs out), and an accepted hit
// sounds. A refusal after the custody was taken parks the vehicle's owner.

#include <cstdint>

#include "qel_game/families/common/shared_actor_impact.hpp"

namespace qel_game::cleansing_vehicle::impact {

// Not applicable (not a live vehicle), applied with checked damage's
// figures, or blocked at a named condition.
using CleansingVehicleImpactOutcome = shared_actor_impact::FamilyHitOutcome;

CleansingVehicleImpactOutcome apply_cleansing_vehicle_particle_hit(const shared_actor_impact::PlayingActorHitContext& context,
                                                                   const world_fx::ParticleEntityImpact& hit);

}  // namespace qel_game::cleansing_vehicle::impact
