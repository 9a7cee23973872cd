#pragma once

// The pursuit of a type-16 or type-128 actor: the pursuing graph it holds
// while it chases a target, which its gun and its search read.

#include <cstdint>

#include "qel_game/actors/entity.hpp"

namespace qel_game::intro2_type16::search {

// The callback identity of the pursuing style.
inline constexpr std::uint32_t PURSUING_STYLE = 0x4C7A98;

// A consistent actor of the family whose behaviour names a target and runs
// the pursuing style, with a Chase Target primary and an Aim And Fire
// tertiary task on that target and nothing in the secondary slot.
bool pursuing_graph_authenticates(const entity::Entity& entity);

}  // namespace qel_game::intro2_type16::search
