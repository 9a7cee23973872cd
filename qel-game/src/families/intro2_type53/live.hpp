#pragma once

// The scheduler tick of a type-53 actor's owner: the ground-actor frame over
// the type's profile, then the owner adopted again; a tick that cannot adopt
// the actor again reports the owner unauthenticated instead of a success.

#include "qel_game/families/common/single_type_family.hpp"

namespace qel_game::intro2_type53 {

// One tick of the actor's owner, which becomes its successor where it stands.
ground_family_tick::GroundFamilyTickStatus tick_intro2_type53(
    entity::EntityManager& manager, single_type_ground::SingleTypeOwner<53>& owner,
    specialized_actor_task_production::FamilyTickContext& context);

// The type's entry in the shipped family table.
const single_type_ground::SingleTypeOwnTickEntry<53>& shipped_intro2_type53_entry();

}  // namespace qel_game::intro2_type53
