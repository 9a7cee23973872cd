#pragma once

// The birth of a type-58 actor from a constructor record: the record and the
// body checked against the type, the actor placed on the terrain by its
// constructor, its state word committed, then born.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "qel_formats/anim_frames.hpp"
#include "qel_formats/world_random.hpp"
#include "qel_game/families/common/ground_family_birth.hpp"
#include "qel_game/families/intro2_type16/walkers.hpp"
#include "qel_game/families/intro2_type58/records.hpp"

namespace qel_game::intro2_type58::construction {

using BirthReport = intro2_type16::walkers::BirthReport;  // evidence: furniture, then player

// `objects`: the terrain objects the level's cells name (none: the level
// has no table).
std::expected<BirthReport, Intro2Type58Error> publish_authored_type58(
    const ground_family_birth::GroundConstructorInput& input,
    std::optional<std::span<const qel_formats::anim_frames::AnimFrameRecord>> objects,
    qel_formats::world_random::WorldRandom& random);

}  // namespace qel_game::intro2_type58::construction

namespace qel_game::intro2_type58::native {

// The opening scene's hand-placed type-58 actor (spawn seed 40): placed,
// checked and born without a lease; its state word stays as constructed.
// `prefix`: the entities constructed before it, also the birth's list.
std::expected<construction::BirthReport, Intro2Type58Error> publish_intro2_type58(
    entity::Entity& entity, const entity_collision_state::EntityTypeRuntimeMetadata& metadata,
    std::span<const entity::Entity> prefix, const qel_formats::terrain::TerrainGrid& terrain,
    std::optional<std::span<const qel_formats::anim_frames::AnimFrameRecord>> objects,
    qel_formats::world_random::WorldRandom& random);

}  // namespace qel_game::intro2_type58::native
