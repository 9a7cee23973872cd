#pragma once

// The Morbex projectile (class 50) bursting into infecting particles where it
// meets the ground or the water.

#include <optional>

#include "qel_game/world_fx/current_emitter.hpp"
#include "qel_game/world_fx/shell_surface.hpp"

namespace qel_game::world_fx {

// In water the projectile slows down (false); anywhere else a burst of
// infecting particles of the current emitter flies up, unless the projectile
// is a peer's copy, and the projectile is done (true).
bool apply_morbex_projectile_surface(WorldFx& fx, WorldParticle& p, std::uint8_t selector,
                                     const std::optional<CurrentEmitter>& emitter, const BirthContext& context);

// The burst of infecting particles (one, or density >> 13 at higher
// densities) for the current emitter, flying up from `p` along the direction
// table; their sideways speeds are the directions' shifted right by
// `sideways_shift`.
void emit_infecting_spray(WorldFx& fx, const WorldParticle& p, const std::optional<CurrentEmitter>& emitter,
                          const BirthContext& context, unsigned sideways_shift);

}  // namespace qel_game::world_fx
