#pragma once

// What a static object's hit asks of the world at once, beyond the burn
// programs it may start: an object with no program burns now, and the
// burned object of kind 10 takes its own burned stage.

#include "qel_game/world_fx/static_damage.hpp"
#include "qel_game/world_fx/static_terrain_burn.hpp"

namespace qel_game::static_damage {

// Burns the cell of an immediate burn, applies the kind-10 transition of a
// burned kind-10 object; any other outcome asks nothing. The burn's failure.
static_terrain_burn::BurnResult apply_immediate_static_damage_outcome(const StaticDamageOutcome& outcome,
                                                                      resource_cache::ResourceCache& cache,
                                                                      world_fx::WorldFx& fx);

}  // namespace qel_game::static_damage
