#pragma once

// A particle's hit on a type-57 actor: the type-10 family's hit sequence over
// type 57's checks, owners and death. The callback policy follows the active
// style: type 57 flies fewer styles than the type-10 family, and its table
// knows only those. A lethal hit makes the actor tumble out of the sky.

#include <cstdint>
#include <optional>

#include "qel_game/families/intro2_type10/impact.hpp"

namespace qel_game::intro2_type57::impact {

std::optional<entity_behavior::ImpactCallbackPolicy> callback_policy(intro2_type10::impact::StyleState state,
                                                                     std::uint32_t frame_address, unsigned hit_slot);

intro2_type10::impact::Intro2Type10ImpactOutcome apply(const intro2_type10::impact::Type10HitContext& context,
                                                       const world_fx::ParticleEntityImpact& hit);

}  // namespace qel_game::intro2_type57::impact
