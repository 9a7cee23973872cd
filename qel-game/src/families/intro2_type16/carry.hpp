#pragma once

// Types 16 and 128 as captors. While a type-16 or type-128 actor carries a
// person its Primary step is the captors' shared carry instead of its own,
// and when the carry ends the capture root (not forced) lets the person go
// and chooses the captor's behaviour again; a captor that died meanwhile
// hands back its common-dying owner. The capture reaches the walkers through
// their captor kinds: the checks of the actor and its type, the reselection
// once a capture ends, and the walker's own steps for the carry's retarget,
// pursuit and following.

#include <cstdint>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/intro2_type16/mover.hpp"
#include "qel_game/families/intro2_type16/world.hpp"
#include "qel_game/families/native_actor_capture/captor_profile.hpp"

namespace qel_game::intro2_type16::carry {

// The captor kind of type 16, or (`is_type_128`) of type 128.
const native_actor_capture::CaptorKindOperations& captor_kind(bool is_type_128);

// A carrying captor's Primary step: the carry one frame on, then the capture
// root once the carry has ended. Never asks for a new behaviour. A carry
// block is `CaptureTask`, a root block `Capture`; the dying owner the root
// hands back goes into `dying`.
mover::WalkerStepResult carry_primary(entity::EntityManager& manager, std::uint32_t id,
                                      const mover::WalkerFrameContext& frame, WalkerTickContext& context,
                                      WalkerDyingSlot& dying);

// The carry's beacon acquisition from the Secondary slot; `CaptureTask` when
// it fails.
WalkerResult acquire(entity::EntityManager& manager, std::uint32_t id, WalkerTickContext& context);

}  // namespace qel_game::intro2_type16::carry
