#pragma once

// A type-30 actor's birth in the opening world, as far as its mover needs
// it: its drive's target speed (one draw of the world generator), its
// runtime block (steering at rest, a target at its birthplace), its body
// basis from its angle words, its environment flags and state bit 2. Its initial behaviour and
// root tasks are its behaviour's to publish.

#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity.hpp"

namespace qel_game::native_type30 {

// Stops the program when the type has no Sub-A descriptor (its metadata
// check has established one).
void publish_type30_mover_birth(entity::Entity& entity, const entity::EntityTypeRuntimeMetadata& metadata,
                                qel_formats::world_random::WorldRandom& random);

}  // namespace qel_game::native_type30
