#pragma once

// Which of an actor's components a common-mover frame hands to its caller to
// run, between the motion planning before them and the tail after them: at
// most three, in a fixed order decided by the actor's component set.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "qel_game/actors/entity_collision_state.hpp"

namespace qel_game::common_mover::component_dispatch {

using entity_collision_state::CommonMoverComponentTopology;

// NONE stands for an empty slot (and for "no component" in error fields).
enum class CommonMoverDispatchPhase : std::uint8_t { SubF = 0, SubH = 1, SubI = 2, SubG = 3, SubK = 4, SubL = 5, None = 6 };

using CommonMoverDispatchList = std::array<CommonMoverDispatchPhase, 3>;

// With `restricted_dispatch` only F (else G) may run. Otherwise the first of
// F, H, I, G the actor has, then K and L when it has them.
CommonMoverDispatchList dispatch_list(const CommonMoverComponentTopology& topology, bool restricted_dispatch);

// The first filled slot at or after `from`, or none.
std::optional<std::size_t> next_dispatch_slot(const CommonMoverDispatchList& list, std::size_t from);

}  // namespace qel_game::common_mover::component_dispatch
