#pragma once

// The callback policy of a hit on a type-57 actor, by its active style:
// type 57 flies fewer styles than the type-10 family, and its table knows
// only those.

#include <cstdint>
#include <optional>

#include "qel_game/families/intro2_type10/impact.hpp"

namespace qel_game::intro2_type57::impact {

std::optional<entity_behavior::ImpactCallbackPolicy> callback_policy(intro2_type10::impact::StyleState state,
                                                                     std::uint32_t frame_address, unsigned hit_slot);

}  // namespace qel_game::intro2_type57::impact
