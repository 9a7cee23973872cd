#pragma once

// A worker's standard death and a particle's hit on a worker: the persons'
// designs held to the worker's own checks, record and owner. The death: the
// checks that can refuse run before the worker is marked dying, then its
// death sound, the Exploding Person's context, the exploding task and its
// owner adopted again. The hit: provenance, the scheduler's custody, the
// model switch or last-hit tick, a fresh root for a wandering or walking
// worker, the knock-back, checked damage (whose death is the standard one)
// and the accepted-hit sound.

#include <cstdint>
#include <expected>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/intro2_type8/profile.hpp"
#include "qel_game/families/native_type86/impact.hpp"
#include "qel_game/scheduler/owners/intro2_type8_owner.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_type8 {

// Published: the worker's fresh owner, dying. Not published: no owner, and
// `dying` false for a peer's worker, true for one already dying.
using Intro2Type8DeathResult = native_type86::person_impact::LiveActorDeathResult<Intro2Type8Owner>;

// Refusals: "entity", "metadata", the metadata check's, "native allocation",
// "remote owner", "dying bit", "death context", "death style callback",
// "sound attachment", "alternate context", "Sub-I", "Sub-A", "Sub-A
// descriptor", "class14 publication"; every one of them before any change.
std::expected<Intro2Type8DeathResult, Type86Block> run_intro2_type8_standard_death(entity::EntityManager& store,
                                                                                  std::uint32_t id,
                                                                                  world_fx::WorldFx& world_fx);

// Why a hit on a worker stopped: `Owner` (a worker-side refusal, "particle
// provenance", "native task custody", "model-switch prefix", "hit context",
// "hit style", "unaudited hit style", "impact state", "network impact",
// "impact mass", "capability8 suffix", "accepted sound", "suffix state", or
// a reselection's) or `Damage` (the checked damage's).
using Intro2Type8ImpactBlock = native_type86::person_impact::PersonImpactBlock<Intro2Type8Owner>;
using Intro2Type8ImpactOutcome = native_type86::person_impact::PersonImpactOutcome<Intro2Type8Owner>;

// A particle's hit on a worker (types 8, 79, 90, 91 and 116); not a worker
// (no such entity, another type, no worker record): nothing. A refusal after
// the hit's first change leaves the worker's owners pending.
Intro2Type8ImpactOutcome apply_intro2_type8_particle_hit(const native_type86::person_impact::PersonHitContext& context,
                                                         const world_fx::ParticleEntityImpact& hit);

}  // namespace qel_game::intro2_type8
