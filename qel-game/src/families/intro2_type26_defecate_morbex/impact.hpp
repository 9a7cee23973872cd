#pragma once

// A particle's hit on a type-26 actor: the ground actors' hit sequence over
// the type's profile, with the type's own table of hit reactions. A hit on a
// Defecate Morbex, Follow Beacons or beacon-following actor reselects its
// behaviour (and its owner is adopted anew); an actor without a callback
// binding does not react; a style outside the table refuses the hit. A
// lethal hit ends the actor by common dying.

#include <cstdint>

#include "qel_game/families/common/shared_actor_impact.hpp"
#include "qel_game/families/common/shared_actor_impact/ground_hit.hpp"

namespace qel_game::intro2_type26_defecate_morbex::impact {

// What `callback_policy` answers.
inline constexpr std::uint8_t NO_REACTION = 0;
inline constexpr std::uint8_t RESELECTION_REACTION = 1;  // the C690 reaction
inline constexpr std::uint8_t UNAUDITED_IDENTITY = 4;
// The context's callback binding word when it binds nothing.
inline constexpr std::uint32_t UNBOUND_CALLBACK = 2;

// The reaction the type's table gives a hit of `kind` on an actor whose
// behaviour context binds the callback `identity` (in `binding_state`; an
// unbound context reads as 0x4C74F8): 1 the reselection, 0 none, 4 an
// identity outside the table. The table gives every kind the same answer.
std::uint8_t callback_policy(std::uint32_t binding_state, std::uint32_t identity, unsigned kind);

// The hit on the struck type-26 actor.
native_ground_actor::impact::NativeGroundImpactOutcome apply_intro2_type26_particle_hit(
    const shared_actor_impact::ActorHitContext& context, const world_fx::ParticleEntityImpact& hit);

}  // namespace qel_game::intro2_type26_defecate_morbex::impact
