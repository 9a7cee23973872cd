#pragma once

// The pursuit task graph of a ground actor: one of the two pursuit styles
// naming a target, the Primary slot chasing it, the Tertiary slot aiming at
// it and the Secondary slot empty. Read only.

#include "qel_game/actors/entity.hpp"
#include "qel_game/families/common/native_ground_actor/profiles.hpp"

namespace qel_game::native_ground_actor::search {

inline constexpr std::uint32_t GUARD_PURSUIT_FRAME_ADDRESS = 0x4C7C00;
inline constexpr std::uint32_t SEARCH_PURSUIT_FRAME_ADDRESS = 0x4C7A98;

// Everything of the check after the profile's own allocation check.
bool pursuing_graph_holds(const entity::Entity& actor);

template <sealed::Sealed P>
bool pursuing_graph_authenticates(const entity::Entity& actor) {
  return P::allocation_authenticates(actor) && pursuing_graph_holds(actor);
}

}  // namespace qel_game::native_ground_actor::search
