#pragma once

// One explosion's reach and strength, and its fall-off with distance: full
// effect within the inner radius, none at or beyond the outer one (raw units,
// 256 to a terrain cell). Distances are octagonal: the largest axis
// difference plus half the other two, each difference taken the short way
// round the wrapping landscape.

#include <array>
#include <cstdint>
#include <optional>

#include "qel_game/hits/damage.hpp"

namespace qel_game::radial_damage {

struct RadialDamageTemplate {
  std::int16_t inner_radius_raw = 0;
  std::int16_t outer_radius_raw = 0;
  std::int32_t impulse_raw = 0;  // knock-back at full effect; the fall-off reads its low 16 bits, signed
  damage::DamagePacket packet;
  std::array<std::int32_t, 2> trailing_raw{};  // carried through to the result
  friend constexpr bool operator==(const RadialDamageTemplate&, const RadialDamageTemplate&) = default;
};

// What an explosion does to one target.
struct ScaledRadialDamage {
  std::optional<std::array<std::int16_t, 3>> impulse_vector_raw;  // only where the caller allows knock-back
  std::int32_t distance_raw = 0;
  std::int32_t impulse_raw = 0;  // after fall-off
  damage::DamagePacket packet;   // the template's channels, the amounts after fall-off
  std::array<std::int32_t, 2> trailing_raw{};
  bool inside_inner_radius = false;
  friend constexpr bool operator==(const ScaledRadialDamage&, const ScaledRadialDamage&) = default;
};

// The octagonal distance of three axis differences.
std::int32_t octagonal_distance_raw(std::int32_t dx, std::int32_t dy, std::int32_t dz);

// The fall-off fraction of a distance strictly between the radii, in 1/32768:
// ((outer - d) << 15) / (outer - inner); and a value scaled by it, floor((v × q) / 32768).
std::int32_t radial_fall_off_q15(std::int32_t distance, std::int32_t inner, std::int32_t outer);
std::int32_t scale_by_fall_off(std::int32_t value, std::int32_t q15);

// The explosion of `parameters` at `centre_raw` on a target at `target_raw`
// (both packed as Entity::position_raw packs them). Nothing at or beyond the
// outer radius. A target whose scaled damage adds up to 0 is still pushed
// when `knock_back` is on and the scaled impulse exceeds 32; otherwise it is
// untouched. Static objects and terrain cells pass `knock_back` false.
std::optional<ScaledRadialDamage> scale_radial_damage(const RadialDamageTemplate& parameters, std::uint64_t centre_raw,
                                                      std::uint64_t target_raw, bool knock_back);

}  // namespace qel_game::radial_damage
