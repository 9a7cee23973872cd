#pragma once

// The births of the type12 family: the family constructor
// (`publish_native_type12`), which checks the prepared record and places the actor,
// and the family birth (`publish_birth`) that gives it its runtime block,
// its first behaviour and its first tasks.

#include <cstdint>
#include <expected>

#include "qel_game/families/common/ground_family_birth.hpp"
#include "qel_game/families/native_type12/profile.hpp"

namespace qel_game::native_type12 {

using ground_family_birth::BirthReceipt;
using ground_family_birth::GroundConstructorInput;

// The member's birth constants; none for a type outside the family's constructor
// (12 → slot 0, 127 → slot 1).
const ground_family_birth::GroundBirthProfile* birth_profile(std::uint32_t entity_type);

std::expected<BirthReceipt, Type12Block> publish_native_type12(
    const GroundConstructorInput& input, qel_formats::world_random::WorldRandom& random,
    const ground_family_birth::FurnitureSearch& furniture = ground_family_birth::shipped_furniture_search());
// The birth alone, on an entity whose checks have passed.
std::expected<BirthReceipt, Type12Block> publish_birth(
    const GroundConstructorInput& input, qel_formats::world_random::WorldRandom& random,
    const ground_family_birth::FurnitureSearch& furniture = ground_family_birth::shipped_furniture_search());

}  // namespace qel_game::native_type12
