#pragma once

// What a particle hit on a type-58 actor does with the actor's behaviour:
// the active style's impact callback for the hit's slot, from the type's
// closed table.

#include <cstdint>
#include <optional>

#include "qel_game/families/intro2_type16/impact.hpp"

namespace qel_game::intro2_type58::impact {

using intro2_type16::impact::ImpactCallbackPolicy;
using intro2_type16::impact::StyleState;

// The policy of type 58: its styles reselect; it knows no other callback.
std::optional<ImpactCallbackPolicy> callback_policy(StyleState state, std::uint32_t frame_address, unsigned hit_slot);

}  // namespace qel_game::intro2_type58::impact
