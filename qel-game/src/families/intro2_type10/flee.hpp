#pragma once

// The flight of a type-10-family actor from a threat: the look-out of the
// Run Away behaviour in the secondary slot, which turns the actor onto a
// threat it finds, and the flee primary that flies it away, one mover frame
// at a time, until it no longer flees or has fled for more than 2000 ms.

#include <cstdint>
#include <vector>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/intro2_type10/live.hpp"

namespace qel_game::intro2_type10::flee {

// One frame of the look-out. A threat found publishes the flee against it.
Type10Step<void> acquire(entity::EntityManager& manager, std::uint32_t entity_id,
                         const ecs::EntityTypeRuntimeMetadata& metadata, world_fx::WorldFx& world);

// One frame of the flee: true when the behaviour is to be reselected.
Type10Step<bool> tick_primary(entity::EntityManager& manager, std::uint32_t entity_id,
                              const Intro2Type10FrameContext& frame, world_fx::WorldFx& world, WorldRandom& random);

// The family's fleeing types run away without a cry: their records name
// none. States that for each of them whose record is the family's.
void state_fleeing_types(std::vector<ecs::EntityTypeRuntimeMetadata>& rows);

}  // namespace qel_game::intro2_type10::flee
