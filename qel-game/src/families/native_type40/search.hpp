#pragma once

// The task graphs a type-40 actor may be adopted in, by the callback
// identity of its behaviour's active style: the acquiring graph (a retarget
// beside a target acquisition), the pursuing graph of its search (a chase
// and an aim on the context's target) and the capture pursuit of "Capture
// People" (5000 ms, on the context's target). It carries no one.

#include "qel_game/actors/entity.hpp"

namespace qel_game::native_type40::search {

inline constexpr std::uint32_t ACQUIRING_STYLE = 0x4C7A50;
inline constexpr std::uint32_t CAPTURE_ACQUIRING_STYLE = 0x4C7FF0;
inline constexpr std::uint32_t PURSUING_STYLE = 0x4C7A98;
inline constexpr std::uint32_t CAPTURE_PURSUIT_STYLE = 0x4C8038;

// The pursuing graph of the type-40 profile: the actor passes the type's
// allocation check, its context names a target, the Primary slot chases it,
// the Tertiary slot aims at it and the Secondary slot is empty.
bool pursuing_graph_authenticates(const entity::Entity& entity);
bool graph_authenticates(const entity::Entity& entity);

}  // namespace qel_game::native_type40::search
