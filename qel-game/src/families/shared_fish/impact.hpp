#pragma once

// A particle or projectile hitting a fish or shark: the hit may change the
// fish only while its owner stands at a completed boundary; an infecting or
// cleansing particle switches its model, any other marks the tick of the
// hit; the fish's behaviour reacts (a fresh draw for the schooling, wandering
// and fleeing programs); a damaging hit pushes it and runs checked damage,
// whose lethal branch publishes the fish's death. A refusal after the fish
// was changed leaves its hit-pending flag set, so later hits wait.

#include <cstdint>

#include "qel_game/families/common/shared_actor_impact.hpp"

namespace qel_game::shared_fish::impact {

// Not applicable (not a published fish), applied with checked damage's
// figures, or blocked at a named condition (`committed_prefix`: the fish
// had been changed).
using SharedFishImpactOutcome = shared_actor_impact::FamilyHitOutcome;

// The behaviour callbacks whose fish take a fresh draw when hit.
bool reselects_when_hit(std::uint32_t routine, bool switched_model);

SharedFishImpactOutcome apply(const shared_actor_impact::PlayingActorHitContext& context,
                              const world_fx::ParticleEntityImpact& hit);

}  // namespace qel_game::shared_fish::impact
