#pragma once

// The opening scene's own four type-53 actors, at spawns 20, 26, 38 and 41:
// each must stand at its spawn's place; its birth keeps the spawn's seed
// with seed kind 7 and retains no identity (it is known by its spawn index
// alone).

#include <cstdint>
#include <expected>
#include <span>

#include "qel_formats/terrain.hpp"
#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/families/common/ground_family_birth.hpp"

namespace qel_game::intro2_type53::construction {

struct Intro2Type53Place {
  std::uint64_t spawn_index = 0;
  std::uint16_t x = 0;
  std::uint16_t z = 0;
  std::uint8_t seed = 0;
};
inline constexpr Intro2Type53Place INTRO2_TYPE53_PLACES[] = {
    {20, 0x9200, 0x8F00, 19}, {26, 0xC400, 0x1600, 22}, {38, 0x9000, 0x8F00, 24}, {41, 0x9700, 0x6A00, 26}};
inline constexpr std::uint8_t INTRO2_TYPE53_SEED_KIND = 7;
inline constexpr std::uint32_t INTRO2_TYPE53_MODEL = 302;

// The place of the scene's spawn `spawn_index`; null for another spawn.
const Intro2Type53Place* intro2_type53_place(std::uint64_t spawn_index);

// One of the scene's four: its checks (spawn and place, record, a body not
// yet published, its drive and attachment point, the entities before it
// of smaller spawn indexes), then its birth where it stands on `terrain`.
// A refusal before the birth leaves the actor as it came.
std::expected<ground_family_birth::BirthReceipt, ground_family_checks::GroundFamilyBlock> publish_intro2_type53(
    entity::Entity& entity, const entity_collision_state::EntityTypeRuntimeMetadata& metadata,
    std::span<const entity::Entity> before, const qel_formats::terrain::TerrainGrid& terrain,
    qel_formats::world_random::WorldRandom& random);

}  // namespace qel_game::intro2_type53::construction
