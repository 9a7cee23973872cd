#pragma once

// The particles the ground actors' hit tests fire: an attributed shot from
// the craft (entity 1, type 46) and the positional sounds a hit queued.
// Header only.

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "qel_core/fatal.hpp"
#include "qel_game/world_fx/particle_descriptors.hpp"
#include "qel_game/world_fx/projectile_sweep.hpp"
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

// The first particle class whose hit routine is `routine`, or (none) one that
// neither switches a model (routines 0x43F780 and 0x43F7C0) nor falls on the
// static route.
inline std::uint8_t particle_class_of(std::optional<std::uint32_t> routine) {
  for (unsigned c = 0; c < 96; ++c) {
    const auto cls = static_cast<std::uint8_t>(c);
    const auto* row = qel_game::particle_descriptors::find_class(cls);
    if (row == nullptr) continue;
    const bool fits = routine ? row->impact == *routine
                              : row->impact != 0x43F780 && row->impact != 0x43F7C0 &&
                                    !qel_game::world_fx::particle_uses_static_route_entity_hit(cls);
    if (fits) return cls;
  }
  qel_core::fatal_stop("a particle class of the table");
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
