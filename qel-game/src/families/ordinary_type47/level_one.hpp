#pragma once

// A first-world gunner as the level's construction leaves it: built at
// spawn 11, 12 or 13 without a construction record, in the first world's
// cohort (43 to 45 by spawn), with its aim-and-fire runtime, limb chain,
// Sub-D records and anchor, and its first behaviour (Guard Location nine
// times in ten, Wander Near once) published. The production record it
// gives back is the one the scheduler's adoption of fresh first-world
// gunners takes.

#include <cstdint>
#include <expected>
#include <string>

#include "qel_formats/terrain.hpp"
#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity_manager.hpp"

namespace qel_game::ordinary_type47 {

// The cohort byte of the gunner built at `spawn_index` (11 to 13).
constexpr std::uint8_t level_one_type47_cohort(std::uint64_t spawn_index) {
  return static_cast<std::uint8_t>(43 + (spawn_index - 11));
}

// `body`: the gunner as the spawn built it (type 47, its id, spawn index,
// models, kind word, heading, position). `allocation_stamp`: the store's
// lease of that id. The error names the refusal; the body is then as it was.
std::expected<entity::FreshLevel1Type47Production, std::string> publish_level_one_type47(
    entity::Entity& body, const entity_collision_state::EntityTypeRuntimeMetadata& metadata,
    const qel_formats::terrain::TerrainGrid& terrain, std::uint64_t allocation_stamp,
    qel_formats::world_random::WorldRandom& random);

}  // namespace qel_game::ordinary_type47
