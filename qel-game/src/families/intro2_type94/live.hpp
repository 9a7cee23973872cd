#pragma once

// The type-94 family's frame driver: the family tick and the wander of its
// Primary slot. Type 94 follows beacons, wanders and captures; its mover
// samples the waves.

#include <cstdint>

#include "qel_game/families/intro2_type16/live.hpp"
#include "qel_game/families/intro2_type16/mover.hpp"
#include "qel_game/families/intro2_type16/walker_frame.hpp"
#include "qel_game/scheduler/owners/intro2_type94_owner.hpp"

namespace qel_game::intro2_type94::live {

// The shared retarget of the Primary slot: true when the behaviour is to be chosen again.
intro2_type16::mover::WalkerStepResult tick_retarget_primary(entity::Entity& actor,
                                                             const intro2_type16::mover::WalkerFrameContext& frame,
                                                             qel_formats::world_random::WorldRandom& random);

intro2_type16::WalkerTick<qel_game::Intro2Type94Owner> tick_intro2_type94(
    entity::EntityManager& manager, const qel_game::Intro2Type94Owner& owner,
    specialized_actor_task_production::FamilyTickContext& context);

// The family's owners as a particle hit adopts and registers them.
const intro2_type16::WalkerHitOwners& hit_owners();

}  // namespace qel_game::intro2_type94::live
