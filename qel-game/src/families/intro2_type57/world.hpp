#pragma once

// The end of a live type-57 frame: the type-10 family's finish with type
// 57's four flying styles, under a still wind, and with gravity and the
// air's drag in place of the wind step.

#include <cstdint>

#include "qel_game/families/intro2_type10/world.hpp"

namespace qel_game::intro2_type57::world {

using intro2_type10::Type10Step;

// 8 for an actor whose environment flags are 8 and whose active style is
// one type 57 flies with; `Graph` without a behaviour context, else
// `Runtime("effective style flags")`.
Type10Step<std::uint32_t> effective_flags(const entity::Entity& entity);

// Blocks with `Runtime("wind mode")` while the level's wind mode word is not 0.
Type10Step<void> finish(entity::EntityManager& manager, std::uint32_t entity_id,
                        const intro2_type10::ecs::EntityTypeRuntimeMetadata& metadata,
                        const resource_cache::ResourceCache* resources, world_fx::WorldFx* world,
                        const qel_formats::terrain::TerrainGrid* terrain, std::uint32_t callback_elapsed_micros,
                        std::uint32_t masked_state, std::uint32_t flags);

}  // namespace qel_game::intro2_type57::world
