#pragma once

// A person carried as cargo, as the people's root applications see it.

#include <cstdint>

#include "qel_game/actors/entity.hpp"

namespace qel_game::ordinary_type9_cargo {

// Whether the person is in the carried form: a context on the audited
// program and initial style of one of the classes 6, 10, 45 or 54, and no
// task of its own in any slot while it hangs from its carrier.
// `selected_class` and `selected_variant` name the root the caller asks
// about (the Wander application asks with class 6, variant 0).
bool carrying_graph_matches(const entity::ActorTasks& tasks, const entity_behavior::BehaviorContextRuntime& context,
                            std::uint32_t selected_class, std::uint8_t selected_variant);

}  // namespace qel_game::ordinary_type9_cargo
