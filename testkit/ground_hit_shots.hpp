#pragma once

// The particles the ground actors' hit tests fire: an attributed shot from
// the craft (entity 1, type 46) and the positional sounds a hit queued.
// Header only.

#include <cstdint>
#include <variant>
#include <vector>

#include "qel_game/world_fx/world_fx.hpp"

namespace testkit {

inline qel_game::world_fx::ParticleEntityImpact ground_hit_shot(
    std::uint32_t target, std::uint8_t particle_class, const qel_game::damage::DamagePacket& packet = {{1, 0}, {100, 0}}) {
  qel_game::world_fx::ParticleEntityImpact h;
  h.damage_tag = 1;
  h.target = target;
  h.flags = 1 | (46u << 8);
  h.owner_id = 1;
  h.source_class = particle_class;
  h.velocity_raw = {200, 0, -100};
  h.set_packet(packet);
  return h;
}

// The sounds the hit queued, in order.
inline std::vector<std::uint64_t> positional_sound_ids(const qel_game::world_fx::WorldFx& fx) {
  std::vector<std::uint64_t> ids;
  for (const auto& event : fx.events) {
    if (const auto* sound = std::get_if<qel_game::world_fx::PositionalSoundEvent>(&event)) ids.push_back(sound->sound_id);
  }
  return ids;
}

}  // namespace testkit
