#pragma once

// The end of a live type-10-family frame: the detailed sound, the body basis
// from the angle words, the flyer environment (gravity, wind or drag), the
// surface timer and the motion commit; and the effective-flags check the
// frame and the finish make of the actor's behaviour style.

#include <cstdint>
#include <span>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/intro2_type10/live.hpp"

namespace qel_game::intro2_type10::world {

// 8 for an actor whose environment flags are 8 and whose active style is
// one the family flies with; `Graph` without a behaviour context, else
// `Runtime("effective style flags")`.
Type10Step<std::uint32_t> effective_flags(const entity::Entity& entity);

// The same rule over the styles `styles` a family flies with.
Type10Step<std::uint32_t> effective_flags_among(const entity::Entity& entity, std::span<const std::uint32_t> styles);

// What a family's world finish has of its own: the styles it flies with,
// whether the finish proves the whole effective-flags rule again after the
// basis (or only that the style still flies), and its environment step.
struct FinishTwin {
  std::span<const std::uint32_t> flying_styles;
  bool recheck_flags_word = false;
  Type10Step<void> (*environment)(const entity::EntityManager&, entity::Entity&,
                                  const qel_formats::terrain::TerrainGrid*, std::uint32_t elapsed_micros) = nullptr;
};

// The finish of a family that `twin` describes, from the type's parameter
// group to the motion commit.
Type10Step<void> finish_with(const FinishTwin& twin, entity::EntityManager& manager, std::uint32_t entity_id,
                             const ecs::EntityTypeRuntimeMetadata& metadata,
                             const resource_cache::ResourceCache* resources, world_fx::WorldFx* world,
                             const qel_formats::terrain::TerrainGrid* terrain, std::uint32_t callback_elapsed_micros,
                             std::uint32_t masked_state, std::uint32_t flags);

// `masked_state` is the actor's state value (AND 0x8A8E5000) as the frame
// read it before its task steps; `flags` the frame's effective flags.
Type10Step<void> finish(entity::EntityManager& manager, std::uint32_t entity_id,
                        const ecs::EntityTypeRuntimeMetadata& metadata, const resource_cache::ResourceCache* resources,
                        world_fx::WorldFx* world, const qel_formats::terrain::TerrainGrid* terrain,
                        std::uint32_t callback_elapsed_micros, std::uint32_t masked_state, std::uint32_t flags);

}  // namespace qel_game::intro2_type10::world
