#pragma once

// The meteor (entity type 34): the flaming boulder of the opening scene and
// one of the entity weapons in play. Meteor code drives an entity only when
// the level's runtime metadata for type 34 is exactly the meteor's, so that
// a level whose type 34 means something else is never run as meteors.

#include <cstdint>
#include <expected>
#include <string_view>

#include "qel_game/actors/entity_collision_state.hpp"
#include "qel_game/hits/damage.hpp"

namespace qel_game::intro2_meteors {

// Why a meteor operation refused.
enum class Intro2MeteorBlock : std::uint8_t {
  Identity = 0,
  Metadata = 1,
  AlreadyPublished = 2,
  TaskChanged = 3,
  RuntimeState = 4,
  Model = 5,
  Wind = 6,
  CollisionProgram = 7,
  DeathPending = 8,
};
std::string_view debug_name(Intro2MeteorBlock block);

// How a meteor takes damage: channels 0, 5 and 6 never hurt it.
inline constexpr damage::DamageProfile METEOR_DAMAGE_PROFILE{{0, 2000, 200, 0, 200, 0, 0},
                                                             {0, 256, 256, 512, 128, 0, 0}};

// Succeeds when `row` is the meteor's type metadata in every word it reads:
// its damage profile, health 100, the single behaviour choice (1, 1, 19), no
// mover components, its timer 1000, its flag template (0x4008, 3, 1), its
// three optional flags present and clear, and its other words 0 or absent.
std::expected<void, Intro2MeteorBlock> authenticate_metadata(
    const entity_collision_state::EntityTypeRuntimeMetadata& row);

}  // namespace qel_game::intro2_meteors
