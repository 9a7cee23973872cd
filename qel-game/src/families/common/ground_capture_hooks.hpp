#pragma once

// The capture pursuit hooks of the ground creatures that hunt people (types
// 12 and 127, 18, 28, 40 and 122), written once over the capture profile
// value. `acquire_capture` runs the capture-pursuit search from the
// creature's Secondary acquisition; `tick_capture_primary` runs one frame of
// the pursuit in its Primary slot: the capture graph is checked, the
// pursuit's clock steps by the frame's whole milliseconds and the creature
// takes one ground-mover frame along the shared target route toward its
// person. Catching the person belongs to the captors' carrying.

#include <cstdint>

#include "qel_game/families/common/intro2_capture_pursuit.hpp"
#include "qel_game/families/common/native_ground_actor/behavior.hpp"
#include "qel_game/families/common/native_ground_actor/live_frame.hpp"
#include "qel_game/families/common/native_ground_actor/mover.hpp"

namespace qel_game::ground_capture_hooks {

namespace nga = native_ground_actor;
using intro2_capture_pursuit::Intro2CaptureProfile;

// The result identities that keep a pursuit: 0x4BE0B6 always, 0x4BE0B7 until
// the pursuit's time is out. True: the behaviour is to be chosen again.
bool pursuit_asks_reselection(std::uint32_t reason, bool expired);

// One pursuit frame of the creature `id`. `native_captor`: the creature is a
// native captor, which alone may pursue in the unlimited "Capture People"
// style.
nga::live::ProfileStepResult tick_capture_primary_with(const nga::mover::GroundMoverProfile& profile,
                                                       entity::EntityManager& manager, std::uint32_t id,
                                                       const nga::NativeGroundStepInput& input,
                                                       world_fx::WorldFx& world_fx, bool native_captor);

// One capture search of the creature `id` under the capture profile value.
nga::behavior::StepResult acquire_capture_with(entity::EntityManager& manager, std::uint32_t id, std::uint32_t tick,
                                               world_fx::WorldFx& world_fx, Intro2CaptureProfile profile);

// The two hooks of a profile `Self` whose capture profile value is `KIND`.
// `NATIVE_CAPTOR`: types 18, 28 and 122 carry the people they catch.
template <class Self, Intro2CaptureProfile::Kind KIND, bool NATIVE_CAPTOR>
struct CapturePursuitHooks {
  static constexpr Intro2CaptureProfile CAPTURE_PROFILE{KIND};

  static nga::live::ProfileStepResult tick_capture_primary(entity::EntityManager& manager, std::uint32_t id,
                                                           const nga::NativeGroundStepInput& input,
                                                           world_fx::WorldFx& world_fx) {
    const entity::Entity* actor = manager.find_entity(id);
    const bool captor = NATIVE_CAPTOR && actor != nullptr && Self::allocation_authenticates(*actor);
    return tick_capture_primary_with(nga::mover::ground_mover_profile<Self>(), manager, id, input, world_fx, captor);
  }
  static nga::behavior::StepResult acquire_capture(entity::EntityManager& manager, std::uint32_t id, std::uint32_t tick,
                                                   world_fx::WorldFx& world_fx) {
    return acquire_capture_with(manager, id, tick, world_fx, CAPTURE_PROFILE);
  }
};

}  // namespace qel_game::ground_capture_hooks
