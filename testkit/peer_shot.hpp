#pragma once

// A plain shot of the player's craft (type 46, particle class 2) from entity
// 3, delivered on its owner's behalf with `amount` on channel 2 and flying
// along +z: what a copy's hit on a peer's body is made of. Header only.

#include <cstdint>

#include "qel_game/world_fx/combat_projectiles.hpp"

namespace testkit {

inline qel_game::world_fx::ParticleEntityImpact peer_shot(std::uint32_t target, std::int32_t amount) {
  qel_game::world_fx::ParticleEntityImpact shot;
  shot.damage_tag = 1;
  shot.target = target;
  shot.owner_id = 3;
  shot.flags = 1 | 46u << 8;
  shot.source_class = 2;
  shot.velocity_raw = {0, 0, 2048};
  shot.set_packet({{2, 0}, {amount, 0}});
  return shot;
}

}  // namespace testkit
