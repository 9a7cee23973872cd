#pragma once

// The meteor (entity type 34): the flaming boulder of the opening scene and
// one of the entity weapons in play. Meteor code drives an entity only when
// the level's runtime metadata for type 34 is exactly the meteor's, so that
// a level whose type 34 means something else is never run as meteors.

#include <cstdint>
#include <expected>
#include <string_view>

#include "qel_game/actors/entity_collision_state.hpp"

namespace qel_game::intro2_meteors {

// Why a meteor operation refused.
enum class Intro2MeteorBlock : std::uint8_t { Metadata };
std::string_view debug_name(Intro2MeteorBlock block);

// Succeeds when `row` is the meteor's type metadata in every word it reads:
// its damage profile, health 100, the single behaviour choice (1, 1, 19), no
// mover components, its timer 1000, its flag template (0x4008, 3, 1), its
// three optional flags present and clear, and its other words 0 or absent.
std::expected<void, Intro2MeteorBlock> authenticate_metadata(
    const entity_collision_state::EntityTypeRuntimeMetadata& row);

}  // namespace qel_game::intro2_meteors
