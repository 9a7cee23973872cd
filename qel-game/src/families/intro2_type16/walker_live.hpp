#pragma once

// What the frames of types 58 and 94 share beside the skeleton: the slot a
// step reads, the secondary step by the behaviour's class, and the checks of
// a family that carries no captive.

#include <cstdint>
#include <optional>

#include "qel_game/actors/actor_task_dispatcher.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/intro2_type16/mover.hpp"
#include "qel_game/families/intro2_type16/world.hpp"

namespace qel_game::intro2_type16::walker_live {

// The family of the task in `slot`, when a live state is there.
std::optional<actor_task_dispatcher::ActorTaskRuntimeFamily> slot_family(const entity::Entity& e,
                                                                         actor_task_owner::ActorTaskSlot slot);

// The secondary step of types 58 and 94: nothing without a secondary task;
// else the behaviour's class decides: 33 the beacon acquisition, any other
// class (or no style) `Graph` (the search and capture acquisitions are not
// built yet).
WalkerResult follower_secondary(entity::EntityManager& manager, std::uint32_t id,
                                const mover::WalkerFrameContext& frame, WalkerTickContext& context);

// The tertiary step of types 58 and 94: nothing without a tertiary task;
// their aim is not built yet (`Graph`).
WalkerResult follower_tertiary(entity::EntityManager& manager, std::uint32_t id);

// An actor that holds no carrying slot: "absent Sub-J" when it has one.
std::optional<WalkerFrameBlock> absent_sub_j(const entity::Entity& e);

}  // namespace qel_game::intro2_type16::walker_live
