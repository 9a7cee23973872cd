#pragma once

// A type-123 person's standard death: it turns into an Exploding Person, as
// the four-choice persons do.

#include <expected>

#include "qel_game/families/native_type123/cargo.hpp"
#include "qel_game/families/native_type86/impact.hpp"

namespace qel_game::native_type123::impact {

using Type123DeathResult = native_type86::person_impact::LiveActorDeathResult<Type123Owner>;
std::expected<Type123DeathResult, Type86Block> run_native_type123_standard_death(entity::EntityManager& store,
                                                                                std::uint32_t id,
                                                                                world_fx::WorldFx& world_fx);

}  // namespace qel_game::native_type123::impact
