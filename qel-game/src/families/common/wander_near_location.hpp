#pragma once

// The movement target an actor keeps while one of its moving tasks runs (the
// shared target route, the shared retarget, the chase, wander-near and
// following tasks): a fixed point, or an entity it tracks, with the direction
// it drives in and the timer of a detour. The task stores it as its private
// state; every common-mover frame hands it to the frame machine and writes
// back what the frame's target prelude made of it.

#include <cstdint>

#include "qel_game/actors/common_mover/type9_tail.hpp"

namespace qel_game::wander_near_location {

using common_mover::type9_tail::RawPositionWords;

struct WanderNearPrivateState {
  // The point driven to; for a tracked entity, where the last frame aimed.
  RawPositionWords target_position_raw{};
  // The entity tracked, or 0: the target is the fixed point above.
  std::uint32_t tracked_entity_handle = 0;
  // +1 forward; -1 while a detour drives the actor the other way.
  std::int32_t direction = 1;
  // Milliseconds left of the current detour; 0 when none runs.
  std::int32_t reversal_timer_ms = 0;
  friend constexpr bool operator==(const WanderNearPrivateState&, const WanderNearPrivateState&) = default;
};

}  // namespace qel_game::wander_near_location
