#pragma once

// The type-58 family's frame driver: the family tick, the frame it runs once
// the owner is checked, and the wander of its Primary slot. Type 58 follows
// beacons, wanders and wrecks furniture.

#include <cstdint>
#include <expected>

#include "qel_game/families/intro2_type16/live.hpp"
#include "qel_game/families/intro2_type16/mover.hpp"
#include "qel_game/families/intro2_type16/walker_frame.hpp"
#include "qel_game/scheduler/owners/intro2_type58_owner.hpp"

namespace qel_game::intro2_type58::live {

using intro2_type16::live::commit_motion;

// The shared retarget of the Primary slot: true when the behaviour is to be chosen again.
intro2_type16::mover::WalkerStepResult tick_retarget_primary(entity::Entity& actor,
                                                             const intro2_type16::mover::WalkerFrameContext& frame,
                                                             qel_formats::world_random::WorldRandom& random);

// Steps 2 to 6 of a frame of the actor `id`, whose owner the tick has checked.
std::expected<intro2_type16::walker_frame::FrameRun, intro2_type16::WalkerFrameBlock> run_frame(
    entity::EntityManager& manager, std::uint32_t id, specialized_actor_task_production::FamilyTickContext& context,
    bool& prefix_committed, intro2_type16::WalkerDyingSlot& dying);

intro2_type16::WalkerTick<qel_game::Intro2Type58Owner> tick_intro2_type58(
    entity::EntityManager& manager, const qel_game::Intro2Type58Owner& owner,
    specialized_actor_task_production::FamilyTickContext& context);

// The family's owners as a particle hit adopts and registers them.
const intro2_type16::WalkerHitOwners& hit_owners();

}  // namespace qel_game::intro2_type58::live
