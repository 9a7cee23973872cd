#pragma once

// The fields of a projectile-emitter descriptor (the 28-byte 'E' record of a
// collision entry) by name, and back to its seven words.

#include <cstdint>

#include "qel_formats/collision.hpp"

namespace qel_game::emitter_descriptor {

struct EmitterFields {
  std::uint32_t method = 0;
  std::uint32_t cadence = 0;  // µs between shots
  std::uint16_t spread = 0;
  std::uint16_t aim_tolerance = 0;
  std::uint16_t launch_speed = 0;
  std::uint16_t axis_range = 0;
  std::uint16_t fire_sound = 0;
  std::uint16_t muzzle0 = 0;  // model references; 0: no such muzzle
  std::uint16_t muzzle1 = 0;
  std::uint8_t reserved = 0;
  std::uint8_t auxiliary = 0;  // 1: each shot is followed by a companion
  std::uint32_t turret_word = 0;

  static constexpr EmitterFields from(const qel_formats::collision::ProjectileEmitterDescriptor& d) {
    const auto& w = d.words;
    return {w[0],
            w[1],
            static_cast<std::uint16_t>(w[2]),
            static_cast<std::uint16_t>(w[2] >> 16),
            static_cast<std::uint16_t>(w[3]),
            static_cast<std::uint16_t>(w[3] >> 16),
            static_cast<std::uint16_t>(w[4]),
            static_cast<std::uint16_t>(w[4] >> 16),
            static_cast<std::uint16_t>(w[5]),
            static_cast<std::uint8_t>(w[5] >> 16),
            static_cast<std::uint8_t>(w[5] >> 24),
            w[6]};
  }
  constexpr qel_formats::collision::ProjectileEmitterDescriptor descriptor() const {
    return {{method, cadence, std::uint32_t{spread} | std::uint32_t{aim_tolerance} << 16,
             std::uint32_t{launch_speed} | std::uint32_t{axis_range} << 16,
             std::uint32_t{fire_sound} | std::uint32_t{muzzle0} << 16,
             std::uint32_t{muzzle1} | std::uint32_t{reserved} << 16 | std::uint32_t{auxiliary} << 24, turret_word}};
  }
  friend constexpr bool operator==(const EmitterFields&, const EmitterFields&) = default;
};

}  // namespace qel_game::emitter_descriptor
