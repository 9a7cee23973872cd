#pragma once

// What the Main Base's abort knows of the working factory (type 66) as the
// first release shipped it: its level-one metadata.

#include <array>
#include <cstdint>

#include "qel_game/actors/entity_collision_state.hpp"

namespace qel_game::main_base_type66_abort {

// Whether the working factory's metadata is exactly the first release's
// level-one record; the burning level-one factory and the factory's abort
// death are played only then. Pure, and stops at the first difference.
bool exact_level_one_type66_metadata(const entity_collision_state::EntityTypeRuntimeMetadata& metadata);

// The same record with another factory type's own words, its four models and
// its class word, in their place.
bool level_one_factory_metadata(const entity_collision_state::EntityTypeRuntimeMetadata& metadata,
                                const std::array<std::uint16_t, 4>& models, std::uint32_t class_word);

}  // namespace qel_game::main_base_type66_abort
