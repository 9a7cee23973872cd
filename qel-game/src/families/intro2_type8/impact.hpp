#pragma once

// A worker's standard death: the persons' design (the checks that can refuse
// run before the worker is marked dying, then its death sound, the Exploding
// Person's context, the exploding task and its owner adopted again), held to
// the worker's own checks and record.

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

}  // namespace qel_game::intro2_type8
