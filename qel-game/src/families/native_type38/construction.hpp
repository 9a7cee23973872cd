#pragma once

// The births of the type-38 family: the family constructor
// (`publish_authored_type38`), which checks the type's metadata and the
// prepared record and places the actor, and the family birth
// (`publish_birth`) that gives it its allocation record, its limb chain, its
// drive, its first behaviour and its first tasks.

#include <cstdint>
#include <expected>

#include "qel_game/families/common/ground_family_birth.hpp"
#include "qel_game/families/native_type38/profile.hpp"

namespace qel_game::native_type38 {

using ground_family_birth::BirthReceipt;
using ground_family_birth::GroundConstructorInput;
using Type38BirthOutcome = BirthReceipt;

// The member's birth constants; none for a type outside the family.
const ground_family_birth::GroundBirthProfile* birth_profile(std::uint32_t entity_type);

std::expected<Type38BirthOutcome, Type38Block> publish_authored_type38(const GroundConstructorInput& input,
                                                                       qel_formats::world_random::WorldRandom& random);
// The birth alone, on an entity whose checks have passed.
std::expected<Type38BirthOutcome, Type38Block> publish_birth(const GroundConstructorInput& input,
                                                             qel_formats::world_random::WorldRandom& random);
// The prepared record's storage for its slot: no chain for the turrets, the
// slot's node count for the others.
bool initializer_storage_authenticates(const entity::Entity& entity);

}  // namespace qel_game::native_type38
