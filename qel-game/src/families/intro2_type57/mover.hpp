#pragma once

// One frame of the type-57 actor's flight: the type-10 family's airborne
// mover with type 57's record (Sub-K present, Sub-G variant E) and the
// type's own checks first.

#include <cstdint>
#include <optional>

#include "qel_game/families/intro2_type10/mover.hpp"

namespace qel_game::intro2_type57::mover {

using intro2_type10::Type10Step;
using intro2_type10::mover::ChaseTarget;
using intro2_type10::mover::WanderNearPrivateState;

// Success: true while the common mover is under way. Refused before any
// write: `Allocation` (the type-57 allocation check), `Metadata` (type 57's
// metadata check against the frame's copy).
Type10Step<bool> run(entity::Entity& actor, const intro2_type10::Intro2Type10FrameContext& frame,
                     WanderNearPrivateState& task_state, const std::optional<ChaseTarget>& chase,
                     intro2_type10::WorldRandom& random, std::uint32_t rounds = intro2_type10::mover::MOVER_ROUNDS);

}  // namespace qel_game::intro2_type57::mover
