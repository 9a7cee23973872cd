#pragma once

// What a particle hit on a type-58 actor does with the actor's behaviour:
// the active style's impact callback for the hit's slot, from the type's
// closed table.

#include <cstdint>
#include <optional>

#include "qel_game/families/intro2_type16/impact.hpp"

namespace qel_game::intro2_type58::impact {

using intro2_type16::impact::ImpactCallbackPolicy;
using intro2_type16::impact::StyleState;
using intro2_type16::impact::WalkerHitContext;

// The policy of type 58: its styles reselect; it knows no other callback.
std::optional<ImpactCallbackPolicy> callback_policy(StyleState state, std::uint32_t frame_address, unsigned hit_slot);

using Intro2Type58ImpactBlock = intro2_type16::impact::WalkerImpactBlock;
using Intro2Type58ImpactOutcome = intro2_type16::impact::WalkerImpactOutcome;

// A particle's hit on a type-58 actor (see the type-16 family's hit).
Intro2Type58ImpactOutcome apply_intro2_type58_particle_hit(const WalkerHitContext& context,
                                                         const world_fx::ParticleEntityImpact& hit);

}  // namespace qel_game::intro2_type58::impact

namespace qel_game::intro2_type58 {

// A playing level's hit, as its routing forwards it: the actor's allocation,
// receipt and custody first ("completed native allocation/task custody"),
// then the family's hit; a refusal that had changed the actor parks it.
shared_actor_impact::FamilyHitOutcome apply_playing_type58_particle_hit(
    const shared_actor_impact::PlayingActorHitContext& context, const world_fx::ParticleEntityImpact& hit);

}  // namespace qel_game::intro2_type58
