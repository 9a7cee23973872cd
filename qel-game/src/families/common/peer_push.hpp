#pragma once

// A push that would move a peer's actor is refused before the hit changes
// anything, the peer applying the hits on its own actors: the push applies
// exactly when the hit delivers damage, the actor reacts (bit 26), its
// reaction is not suppressed (bit 27) and it has a mass; then a peer-owned
// actor (bit 31) gives "network impact", an unknown bit 31 "state bits".

#include <optional>
#include <string_view>

#include "qel_game/families/common/shared_actor_impact.hpp"

namespace qel_game::shared_actor_impact {

std::optional<std::string_view> peer_push_refusal(const entity::Entity& actor, const Provenance& provenance);

}  // namespace qel_game::shared_actor_impact
