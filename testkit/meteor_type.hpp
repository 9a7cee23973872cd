#pragma once

// The meteor's entity type (34): the record the meteor code recognises as
// the meteor's, wearing model 560, with an explosion of its own.

#include <array>

#include "testkit/collision_writer.hpp"

namespace testkit {

inline constexpr std::uint16_t METEOR_MODEL_NUMBER = 560;

inline CollisionSpec meteor_type() {
  CollisionSpec e;
  for (std::size_t slot = 0; slot < 4; ++slot) e.u16_at(12 + 2 * slot, METEOR_MODEL_NUMBER);
  e.u16_at(4, 100);   // mass
  e.u32_at(20, 100);  // health
  // Damage profile: thresholds, then multipliers, channels 0 to 6.
  constexpr std::array<std::uint32_t, 14> profile = {0, 2000, 200, 0, 200, 0, 0, 0, 256, 256, 512, 128, 0, 0};
  for (std::size_t i = 0; i < profile.size(); ++i) e.u32_at(24 + 4 * i, profile[i]);
  // The explosion: radii 1 and 4 cells, impulse 300, 500 on channel 2 and 6000 on channel 3.
  e.u32_at(0x50, 256u | 1024u << 16).u32_at(0x54, 300).u32_at(0x58, 2).u32_at(0x5C, 3);
  e.u32_at(0x60, 500).u32_at(0x64, 6000);
  // The flag template and the timer.
  e.u32_at(192, 0x4008).u32_at(200, 3).u32_at(204, 1);
  e.u32_at(272, 1000);
  e.trailer = {{1, 1, 19}};  // Boulder Trailing Fire
  return e;
}

}  // namespace testkit
