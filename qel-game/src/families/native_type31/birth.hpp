#pragma once

// The births of the type31 family: the family constructor
// (`publish_native_type31`), which checks the prepared record and places the actor,
// and the family birth (`publish_birth`) that gives it its runtime block,
// its first behaviour and its first tasks.

#include <cstdint>
#include <expected>

#include "qel_game/families/common/ground_family_birth.hpp"
#include "qel_game/families/native_type31/profile.hpp"

namespace qel_game::native_type31 {

using ground_family_birth::BirthReceipt;
using ground_family_birth::GroundConstructorInput;

// The member's birth constants; none for a type outside the family's constructor
// (31 → slot 0, 73 → slot 2, 109 → slot 3 (type 105 is born only of a split)).
const ground_family_birth::GroundBirthProfile* birth_profile(std::uint32_t entity_type);

std::expected<BirthReceipt, Type31Block> publish_native_type31(
    const GroundConstructorInput& input, qel_formats::world_random::WorldRandom& random,
    const ground_family_birth::FurnitureSearch& furniture = ground_family_birth::shipped_furniture_search());
// The birth alone, on an entity whose checks have passed (the split
// children 105, 73 and 109 among them).
std::expected<BirthReceipt, Type31Block> publish_birth(
    const GroundConstructorInput& input, qel_formats::world_random::WorldRandom& random,
    const ground_family_birth::FurnitureSearch& furniture = ground_family_birth::shipped_furniture_search());

// A split child's birth on the body its construction built, placed at
// `position_raw` and allocated under `allocation_handle`: no spawn record, so
// it is marked as born of a split.
std::expected<BirthReceipt, Type31Block> publish_split_child(entity::Entity& child, const EntityTypeRuntimeMetadata& metadata,
                                                             std::uint64_t position_raw, std::uint64_t allocation_handle,
                                                             qel_formats::world_random::WorldRandom& random);

}  // namespace qel_game::native_type31
