#pragma once

// Types 16 and 128 spread the infection agent onto the landscape while their
// Tertiary slot holds the infection terrain task: once per full frame the
// task's clock advances and the emission runs inside the task's visit. Out
// of view it writes one infected cell near the actor; in view it rolls a
// chance and, when it hits, throws a burst of infecting particles from just
// below the actor's model. The task never ends here and never asks for a new
// behaviour.

#include <cstdint>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/intro2_type16/world.hpp"

namespace qel_game::intro2_type16::defecate {

// `mover_flag`: the actor is out of view. A task with a duration is `Graph`
// (its clock untouched), and so is a task retired while the emission ran.
WalkerResult tick_intro2_type16_defecate(entity::EntityManager& manager, std::uint32_t id,
                                         WalkerTickContext& context, bool mover_flag, std::uint32_t elapsed_micros);

}  // namespace qel_game::intro2_type16::defecate
