#pragma once

// The type-16 family's frame driver (types 16 and 128): the family tick the
// scheduler calls once per frame for each of its owners, the wander step of
// its Primary slot, and the frame's motion commit, as every ground family
// commits it (the type-17 frame commits with it too).

#include <cstdint>

#include "qel_game/families/common/native_ground_actor/world.hpp"
#include "qel_game/families/intro2_type16/mover.hpp"
#include "qel_game/scheduler/owners/intro2_type16_owner.hpp"

namespace qel_game::intro2_type16 {
struct WalkerOutcome;
template <class Owner>
struct WalkerTick;
struct WalkerHitOwners;
}  // namespace qel_game::intro2_type16
namespace qel_game::specialized_actor_task_production {
struct FamilyTickContext;
}

namespace qel_game::intro2_type16::live {

using native_ground_actor::live::commit_motion;

// The wander of the Primary slot (an infection wander or a shared retarget):
// true when the behaviour is to be chosen again. The carry of a carrying
// actor's retarget task calls it too.
mover::WalkerStepResult tick_primary(entity::Entity& actor, const mover::WalkerFrameContext& frame,
                                     qel_formats::world_random::WorldRandom& random);

// One tick of the type-16/128 owner (see `walker_frame.hpp`).
WalkerTick<qel_game::Intro2Type16Owner> tick_intro2_type16(entity::EntityManager& manager,
                                                            const qel_game::Intro2Type16Owner& owner,
                                                            specialized_actor_task_production::FamilyTickContext& context);

// The family's owners as a particle hit adopts and registers them.
const WalkerHitOwners& hit_owners();

}  // namespace qel_game::intro2_type16::live
