#pragma once

// Steps the walking families share beyond the wander: the beacon follower's
// primary step (the shared following task with the family's mover after the
// beacon), the beacon acquisition of a follower's secondary slot, and when a
// finished step asks for a new behaviour.

#include <cstdint>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/intro2_type16/mover.hpp"
#include "qel_game/families/intro2_type16/world.hpp"

namespace qel_game::intro2_type16::walker_steps {

// The identities after which an aim or a following goes on without a new behaviour.
inline constexpr std::uint32_t AIM_KEEPS = 0x4BE154;
inline constexpr std::uint32_t AIM_KEEPS_WITH_VALUE = 0x4BE156;
inline constexpr std::uint32_t FOLLOWING_KEEPS = 0x4BE114;
inline constexpr std::uint32_t FOLLOWING_KEEPS_WITH_VALUE = 0x4BE116;

constexpr bool aim_reselects(std::uint32_t identity) { return identity != AIM_KEEPS && identity != AIM_KEEPS_WITH_VALUE; }
constexpr bool following_reselects(std::uint32_t identity) {
  return identity != FOLLOWING_KEEPS && identity != FOLLOWING_KEEPS_WITH_VALUE;
}
// A wrecking step's status: 2 (nothing found) and 3 (done its time) choose again.
constexpr bool furniture_reselects(std::uint8_t status) { return status == 2 || status == 3; }

// One frame of the actor's beacon following (its Primary task a
// `FollowBeaconsFollowing`), the family's mover walking it after the beacon.
// True when the following asks for a new behaviour; a failure of the
// following task's own checks is `Runtime("following task phase")`.
mover::WalkerStepResult tick_following(const mover::WalkerMoverRow& row, entity::EntityManager& manager,
                                       std::uint32_t id, const mover::WalkerFrameContext& frame,
                                       qel_formats::world_random::WorldRandom& random);

// One frame of the actor's beacon acquisition; its failure is `FollowAcquisition`.
WalkerResult acquire_beacon(entity::EntityManager& manager, std::uint32_t id, const mover::WalkerFrameContext& frame,
                            qel_formats::world_random::WorldRandom& random);

}  // namespace qel_game::intro2_type16::walker_steps
