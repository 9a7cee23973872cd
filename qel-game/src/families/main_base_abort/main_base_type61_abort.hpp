#pragma once

// What the Main Base's abort and the level-one factory know of the power-up
// (type 61) as the first release shipped it: its level-one metadata.

#include "qel_game/actors/entity_collision_state.hpp"

namespace qel_game::main_base_type61_abort {

// Whether the power-up's metadata is exactly the first release's level-one
// record: its descriptor groups, header words and tables, then its behaviour
// table. Pure, and stops at the first difference.
bool exact_level_one_type61_metadata(const entity_collision_state::EntityTypeRuntimeMetadata& metadata);

// The behaviour-table half of that test: the third word 0x23205, the first
// two words 0, the one row (Always, 1, Power Up), the fourth word 1 and the
// terminal program 49.
bool exact_level_one_type61_behavior_table(const entity_collision_state::EntityInitializerSpec& table);

}  // namespace qel_game::main_base_type61_abort
