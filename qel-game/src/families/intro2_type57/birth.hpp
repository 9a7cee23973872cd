#pragma once

// The birth of the opening scene's type-57 actor and the publication it
// ends in: the type-57 record at rest, the search program without a draw
// of its own, and its first two tasks.

#include <cstdint>
#include <expected>
#include <optional>

#include "qel_formats/world_random.hpp"
#include "qel_game/families/intro2_type57/identity.hpp"

namespace qel_game::intro2_type57 {

using qel_formats::world_random::WorldRandom;

std::expected<intro2_type10::Type10Selection, Intro2Type10Error> publish_intro2_type57(
    entity::Entity& entity, Intro2Type57Body& body, const ecs::EntityTypeRuntimeMetadata& metadata,
    WorldRandom& random);

// The same birth of a body the opening scene's construction built: the
// records of a fresh body first; on success they are the entity's, on a
// refusal the body is as it was.
std::expected<intro2_type10::Type10Selection, Intro2Type10Error> publish_opening_body(
    entity::Entity& entity, const ecs::EntityTypeRuntimeMetadata& metadata, WorldRandom& random);

// The birth of a type-57 body a hive bore, leased to itself under `stamp`;
// its record's origin is dynamic. On a refusal the body is as it was.
std::expected<intro2_type10::Type10Selection, Intro2Type10Error> publish_hive_body(
    entity::Entity& entity, std::uint32_t entity_id, std::uint64_t stamp,
    const ecs::EntityTypeRuntimeMetadata& metadata, std::uint8_t first_query_counter, WorldRandom& random);

// The birth of a type-57 body a level's spawn placed: born as a hive's child,
// leased to itself under `stamp`, it keeps no spawn of its own (only the
// opening scene's type-57 actor has one). On a refusal the body is as it was.
std::expected<intro2_type10::Type10Selection, Intro2Type10Error> publish_authored_body(
    entity::Entity& entity, std::uint32_t entity_id, std::uint64_t stamp,
    const ecs::EntityTypeRuntimeMetadata& metadata, std::uint8_t first_query_counter, WorldRandom& random);

namespace native {
std::expected<intro2_type10::Type10Selection, Intro2Type10Error> publish_type57_constructor(
    entity::Entity& entity, Intro2Type57Body& body, std::optional<intro2_type10::Type10Lease> lease,
    const intro2_type10::SubDFirstQuery& first_query, WorldRandom& random);
}  // namespace native

}  // namespace qel_game::intro2_type57
