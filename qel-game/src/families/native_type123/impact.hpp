#pragma once

// A type-123 person's particle hit and standard death: the four-choice
// persons' design, without the attract-attention text, with the type's own
// answer of its styles to a hit.

#include <expected>

#include "qel_game/families/native_type123/cargo.hpp"
#include "qel_game/families/native_type86/impact.hpp"

namespace qel_game::native_type123::impact {

using native_type86::impact::PersonHitContext;
using NativeType123ImpactBlock = native_type86::person_impact::PersonImpactBlock<Type123Owner>;
using NativeType123ImpactOutcome = native_type86::person_impact::PersonImpactOutcome<Type123Owner>;

// A particle's hit on a type-123 person; the context's notifications are not used.
NativeType123ImpactOutcome apply_native_type123_particle_hit(const PersonHitContext& context,
                                                             const world_fx::ParticleEntityImpact& hit);

using Type123DeathResult = native_type86::person_impact::LiveActorDeathResult<Type123Owner>;
std::expected<Type123DeathResult, Type86Block> run_native_type123_standard_death(entity::EntityManager& store,
                                                                                std::uint32_t id,
                                                                                world_fx::WorldFx& world_fx);

}  // namespace qel_game::native_type123::impact
