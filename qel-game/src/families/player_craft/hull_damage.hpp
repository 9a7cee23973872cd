#pragma once

// What a hard contact costs the craft's hull, shared by its terrain and
// static-object contacts: the impact's energy from the change of velocity,
// its damage past the threshold (with the impact bias), and the damage taken
// into the hull, the pre-health buffer first.

#include <array>
#include <cstdint>

#include "qel_game/families/player_craft/player_dying.hpp"

namespace qel_game::hull_damage {

struct ImpactDamage {
  std::int32_t energy = 0;
  std::int32_t damage = 0;
};

// From the change of velocity per axis: energy = ((|dv|² >> 7) × impact
// scale) >> 10; damage = (energy − threshold) × factor >> 8 above the
// threshold, plus −(bias × bias factor) >> 8 for a negative bias. Taken in
// 64 bits and saturated to 32: the first release's 32-bit products wrap on a
// hard enough hit, and a wrapped one would spare or even heal the craft.
ImpactDamage impact_damage(const std::array<std::int64_t, 3>& velocity_change,
                           const player_hit::PlayerHullState& hull);

struct HullHit {
  std::int32_t buffer_taken = 0;
  std::int32_t remainder = 0;
  std::int32_t health_lost = 0;
  bool killed = false;
};

// Damage of 1 or more into the hull: a rumble of damage − 2,000 (at most
// 255) above 2,000; the buffer absorbs first; the rest comes off the health
// while the hull is live, and a hull at 0 or less is dying.
HullHit take_hull_damage(std::int32_t damage, player_hit::PlayerHullState& hull);

// Both: the impact of the velocity change, taken into the hull.
struct ImpactHit {
  ImpactDamage impact;
  HullHit hull;
};
ImpactHit take_impact(const std::array<std::int64_t, 3>& velocity_change, player_hit::PlayerHullState& hull);

}  // namespace qel_game::hull_damage
