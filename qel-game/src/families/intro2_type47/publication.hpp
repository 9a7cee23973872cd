#pragma once

// The opening world's three slot gunners: the check that a constructed body
// is exactly one of them, at its slot's anchor, and its publication (aim
// runtime, drive, placed position, first behaviour and fixed anchor).

#include <cstdint>
#include <expected>
#include <utility>

#include "qel_formats/terrain.hpp"
#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/families/shared_type47/publication.hpp"

namespace qel_game::intro2_type47 {

// The slot's anchor (raw x, z) of an authored spawn index 6, 7 or 8.
struct Intro2Type47SlotAnchor {
  std::uint16_t x = 0;
  std::uint16_t z = 0;
};
std::optional<Intro2Type47SlotAnchor> intro2_type47_slot_anchor(std::uint64_t spawn_index);

// The slot gunner's authored spawn index and cohort byte (equal to it), or
// why the body is not one: not a live type-47 body of slot 6-8 or away from
// its slot's anchor (`EntityIdentityMismatch`), another model
// (`UnexpectedModel`), or another type record (`MetadataMismatch`). Reads only.
std::expected<std::pair<std::uint64_t, std::uint8_t>, shared_type47::Intro2Type47PublicationError>
authenticate_intro2_type47(const entity::Entity& entity, const entity_collision_state::EntityTypeRuntimeMetadata& metadata);

// Publishes a slot gunner's constructed body. Refusals up to the drive check
// change nothing; from the limb chain on, what was written before a later
// refusal stays, and the world's construction stops with the error.
std::expected<std::pair<std::uint64_t, std::uint8_t>, shared_type47::Intro2Type47PublicationError>
publish_intro2_type47(entity::Entity& entity, const entity_collision_state::EntityTypeRuntimeMetadata& metadata,
                      const qel_formats::terrain::TerrainGrid* terrain, qel_formats::world_random::WorldRandom& random);

}  // namespace qel_game::intro2_type47
