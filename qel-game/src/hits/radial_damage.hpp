#pragma once

// One explosion's reach and strength: full effect within the inner radius,
// none at or beyond the outer one (raw units, 256 to a terrain cell).

#include <array>
#include <cstdint>

#include "qel_game/hits/damage.hpp"

namespace qel_game::radial_damage {

struct RadialDamageTemplate {
  std::int16_t inner_radius_raw = 0;
  std::int16_t outer_radius_raw = 0;
  std::int32_t impulse_raw = 0;  // knock-back at full effect
  damage::DamagePacket packet;
  std::array<std::int32_t, 2> trailing_raw{};  // carried through to the result
  friend constexpr bool operator==(const RadialDamageTemplate&, const RadialDamageTemplate&) = default;
};

}  // namespace qel_game::radial_damage
