#pragma once

// What the Main Base's abort knows of the working factory (type 66) as the
// first release shipped it: its level-one metadata.

#include "qel_game/actors/entity_collision_state.hpp"

namespace qel_game::main_base_type66_abort {

// Whether the working factory's metadata is exactly the first release's
// level-one record; the burning level-one factory and the factory's abort
// death are played only then. Pure, and stops at the first difference.
bool exact_level_one_type66_metadata(const entity_collision_state::EntityTypeRuntimeMetadata& metadata);

}  // namespace qel_game::main_base_type66_abort
