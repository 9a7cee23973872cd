#pragma once

// The tractor beam's entity type (69): the record the beam's birth
// recognises, wearing model 78 in every slot, with no components and the
// one behaviour choice that starts its search within its guard range.

#include <array>
#include <cstdint>

#include "testkit/collision_writer.hpp"

namespace testkit {

inline constexpr std::uint16_t TRACTOR_BEAM_MODEL_NUMBER = 78;

inline CollisionSpec tractor_beam_type() {
  CollisionSpec e;
  for (std::size_t slot = 0; slot < 4; ++slot) e.u16_at(12 + 2 * slot, TRACTOR_BEAM_MODEL_NUMBER);
  e.u16_at(4, 10);  // mass
  e.u32_at(8, 0);   // capability flags
  e.u32_at(20, 1);  // health
  // Damage profile: thresholds, then multipliers, channels 0 to 6.
  constexpr std::array<std::uint32_t, 14> profile = {0, 2000, 200, 0, 200, 0, 0, 0, 256, 256, 512, 128, 0, 0};
  for (std::size_t i = 0; i < profile.size(); ++i) e.u32_at(24 + 4 * i, profile[i]);
  e.u32_at(192, 133);  // state policy
  e.u32_at(200, 512);  // guard range: the search reaches two world units about the beam
  e.u32_at(204, 8);    // candidate filter
  e.u32_at(284, 1);    // the initializer's two further words
  e.u32_at(292, 2);
  e.trailer = {{1, 1, 58}};  // the beam's search
  return e;
}

}  // namespace testkit
