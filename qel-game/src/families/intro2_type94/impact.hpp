#pragma once

// What a particle hit on a type-94 actor does with the actor's behaviour:
// the active style's impact callback for the hit's slot, from the type's
// closed table.

#include <cstdint>
#include <optional>

#include "qel_game/families/intro2_type16/impact.hpp"

namespace qel_game::intro2_type94::impact {

using intro2_type16::impact::ImpactCallbackPolicy;
using intro2_type16::impact::StyleState;
using intro2_type16::impact::WalkerHitContext;

// The policy of type 94: its styles reselect; its capture styles name the capture clean-up, which its hit refuses.
std::optional<ImpactCallbackPolicy> callback_policy(StyleState state, std::uint32_t frame_address, unsigned hit_slot);

using Intro2Type94ImpactBlock = intro2_type16::impact::WalkerImpactBlock;
using Intro2Type94ImpactOutcome = intro2_type16::impact::WalkerImpactOutcome;

// A particle's hit on a type-94 actor (see the type-16 family's hit).
Intro2Type94ImpactOutcome apply_intro2_type94_particle_hit(const WalkerHitContext& context,
                                                         const world_fx::ParticleEntityImpact& hit);

}  // namespace qel_game::intro2_type94::impact
