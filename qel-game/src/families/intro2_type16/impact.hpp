#pragma once

// What a particle hit on a type-16 or type-128 actor does with the actor's
// behaviour: the active style's impact callback for the hit's slot, from the
// family's closed table of the styles a hit may meet. Types 58 and 94 read
// their own tables the same way.

#include <cstdint>
#include <optional>
#include <span>

#include "qel_game/families/intro2_type10/impact.hpp"

namespace qel_game::intro2_type16::impact {

// The tables read as the airborne shooters' do.
using intro2_type10::impact::FALLBACK_STYLE_FRAME;
using intro2_type10::impact::ImpactCallbackPolicy;
using intro2_type10::impact::PolicyRow;
using intro2_type10::impact::StyleState;

// The policy of a hit in `hit_slot` (0 ordinary, 1 infecting, 2 curing) on
// an actor whose active style has `frame_address`, from `rows`; none: the
// style has no row. A callback outside `known` stops the program, the
// tables being closed.
std::optional<ImpactCallbackPolicy> table_policy(std::span<const PolicyRow> rows, std::span<const std::uint32_t> known,
                                                 StyleState state, std::uint32_t frame_address, unsigned hit_slot);

// The policy of types 16 and 128: their styles reselect, their capture
// styles clean up the capture first (but for an infecting particle).
std::optional<ImpactCallbackPolicy> callback_policy(StyleState state, std::uint32_t frame_address, unsigned hit_slot);

}  // namespace qel_game::intro2_type16::impact
