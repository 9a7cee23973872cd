#pragma once

// The walking families' entries in the family table: types 16/128, 58 and 94.

#include <vector>

#include "qel_game/scheduler/family_table.hpp"

namespace qel_game::intro2_type16 {
const specialized_actor_task_production::SpecializedActorTaskFamilyOperations& shipped_intro2_type16_family();
// States what the walkers' collision records do not carry: no surface
// effects (no lifetime below the water line). A row of types 16, 128, 58 or
// 94 that is not the type's record is left alone.
void state_walker_types(std::vector<entity_collision_state::EntityTypeRuntimeMetadata>& rows);
}
namespace qel_game::intro2_type58 {
const specialized_actor_task_production::SpecializedActorTaskFamilyOperations& shipped_intro2_type58_family();
}
namespace qel_game::intro2_type94 {
const specialized_actor_task_production::SpecializedActorTaskFamilyOperations& shipped_intro2_type94_family();
}
