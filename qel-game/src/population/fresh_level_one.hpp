#pragma once

// Fresh level one's people and the switches of authored behaviour. The
// store's own operations are members of the EntityManager
// (append_and_finalize_fresh_level1_type9,
// restore_fresh_level1_type9_initial_production,
// disable_authored_behavior_components); this is the surface bits of the
// first level's type-17 creatures.

#include <array>
#include <cstdint>
#include <optional>

#include "qel_formats/levels.hpp"
#include "qel_formats/terrain.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/population/construction.hpp"

namespace qel_game::entity {

// Makes state bits 21 and 22 known from the record's height against the sea
// level (below, above, or neither when level), for the type-17 records 17 to
// 20 of fresh level one standing on dry land. Anything else changes nothing.
void bind_fresh_level1_type17_constructor_surface(RetailStateWord& state, ProvenanceKind provenance,
                                                  bool fresh_level_one, const qel_formats::levels::SpawnFields& spawn,
                                                  const std::array<std::optional<std::uint16_t>, 4>& model_slots,
                                                  const EntityTypeRuntimeMetadata* metadata,
                                                  const qel_formats::terrain::TerrainGrid* terrain);

}  // namespace qel_game::entity
