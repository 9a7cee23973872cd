#pragma once

// The end of a live type-10-family frame: the detailed sound, the body basis
// from the angle words, the flyer environment (gravity, wind or drag), the
// surface timer and the motion commit; and the effective-flags check the
// frame and the finish make of the actor's behaviour style.

#include <cstdint>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/intro2_type10/live.hpp"

namespace qel_game::intro2_type10::world {

// 8 for an actor whose environment flags are 8 and whose active style is
// one the family flies with; `Graph` without a behaviour context, else
// `Runtime("effective style flags")`.
Type10Step<std::uint32_t> effective_flags(const entity::Entity& entity);

// `masked_state` is the actor's state value (AND 0x8A8E5000) as the frame
// read it before its task steps; `flags` the frame's effective flags.
Type10Step<void> finish(entity::EntityManager& manager, std::uint32_t entity_id,
                        const ecs::EntityTypeRuntimeMetadata& metadata, const resource_cache::ResourceCache* resources,
                        world_fx::WorldFx* world, const qel_formats::terrain::TerrainGrid* terrain,
                        std::uint32_t callback_elapsed_micros, std::uint32_t masked_state, std::uint32_t flags);

}  // namespace qel_game::intro2_type10::world
