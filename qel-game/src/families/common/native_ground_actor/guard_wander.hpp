#pragma once

// The guard wander: the primary step of a guarding creature (profiles 33,
// 31, 73, 105 and 109) while its Primary task is the wander (tag 4). It
// drifts about its home, the anchor its birth recorded: about once in 64
// frames a new target within four world units of the anchor, every frame a
// walk toward the target, and a new behaviour after 5000 ms or when the
// mover ends its frame early.

#include <cstdint>

#include "qel_game/families/common/native_ground_actor/live_primary.hpp"

namespace qel_game::native_ground_actor::guard {

inline constexpr std::uint32_t GUARD_WANDER_LIFETIME_MS = 5000;

// The anchor is the profile's (`GroundMoverProfile::wander_anchor`).
live::PrimaryStepResult tick_wander_primary_with(const mover::GroundMoverProfile& profile, entity::Entity& actor, const NativeGroundStepInput& input,
                                                 world_fx::WorldFx& world_fx);

template <sealed::Sealed P>
live::PrimaryStepResult tick_wander_primary(entity::Entity& actor, const NativeGroundStepInput& input,
                                            world_fx::WorldFx& world_fx) {
  return tick_wander_primary_with(mover::ground_mover_profile<P>(), actor, input, world_fx);
}

}  // namespace qel_game::native_ground_actor::guard
