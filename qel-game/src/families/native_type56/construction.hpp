#pragma once

// The birth of a type-56 actor, a dying type 40's split child: it takes the
// runtime block its construction path built, its walking speed and place,
// looks for the player within 3072, draws "Search And Attack Target",
// "Defecate Morbex" or "Run Away" (the first and last only with the player
// near) and publishes that behaviour's first tasks. It installs no limb
// chain and no orientation of its own.

#include <cstdint>
#include <expected>
#include <span>

#include "qel_game/families/native_type56/profile.hpp"

namespace qel_game::native_type56::construction {

using Type56Block = ground_family_checks::GroundFamilyBlock;

// The receipt: the program, its choice index, the draw, whether the player
// was near and whether the root was not published.
using ground_family_birth::BirthReceipt;

// Refusals: `AlreadyPublished` (the entity holds a type-56 block: nothing
// changes), `Metadata` (no Sub-A descriptor, or no behaviour for the draw:
// the block stays), `Runtime("constructor player predicate")`.
std::expected<BirthReceipt, Type56Block> publish_birth(entity::Entity& entity,
                                                             const entity_collision_state::EntityTypeRuntimeMetadata& metadata,
                                                             std::span<const entity::Entity> entities,
                                                             const Type56Runtime& block,
                                                             qel_formats::world_random::WorldRandom& random);

}  // namespace qel_game::native_type56::construction
