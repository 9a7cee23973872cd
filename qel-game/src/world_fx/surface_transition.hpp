#pragma once

// The falling projectiles of classes 52, 53, 68, 69 and 87 turn into their
// splash or dust forms where they meet the water or the ground.

#include <optional>

#include "qel_game/world_fx/current_emitter.hpp"
#include "qel_game/world_fx/shell_surface.hpp"

namespace qel_game::world_fx {

// Changes the particle in its slot (and the caller's copy) to its surface
// form, or throws up dust for the current emitter on deep ground; false when
// the particle is done.
bool dispatch_projectile_surface_collision(WorldFx& fx, SlotIndex slot, WorldParticle& p,
                                           const TerrainCollisionContext& terrain, const BirthContext& context,
                                           const std::optional<CurrentEmitter>& emitter);

}  // namespace qel_game::world_fx
