#pragma once

// The type-58 actor's world step and effective flags: the walking families'
// (see the type-16 family's world step) with the type's record, its living
// surface pass and its profile word.

#include "qel_game/families/intro2_type16/world.hpp"

namespace qel_game::intro2_type58::world {

using intro2_type16::WalkerDyingSlot;
using intro2_type16::WalkerResult;
using intro2_type16::WalkerTickContext;

std::expected<std::uint32_t, intro2_type16::WalkerFrameBlock> effective_flags(const entity::Entity& actor);

WalkerResult finish(entity::EntityManager& manager, std::uint32_t id,
                    const entity_collision_state::EntityTypeRuntimeMetadata& metadata, WalkerTickContext& context,
                    std::uint32_t elapsed_micros, std::uint32_t frame_bits, std::uint32_t flags,
                    WalkerDyingSlot& dying);

}  // namespace qel_game::intro2_type58::world
