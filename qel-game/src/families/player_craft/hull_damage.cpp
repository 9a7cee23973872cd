/*
 * Turns a change of velocity into an energy and a damage figure, then takes that damage out of the
 * caller's hull state. The first step only reads the hull; the second writes its buffer, health
 * and liveness. take_impact runs both on one hull, so threshold and bias are read before anything
 * is spent.
 */
#include "qel_game/families/player_craft/hull_damage.hpp"

#include <algorithm>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/input/pad_vibration.hpp"

namespace qel_game::hull_damage {

namespace {

std::int32_t saturated_word(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

ImpactDamage impact_damage(const std::array<std::int64_t, 3>& dv, const player_hit::PlayerHullState& hull) {
  namespace fm = qel_formats::fixed_math;
  const std::int64_t squared = dv[0] * dv[0] + dv[1] * dv[1] + dv[2] * dv[2];
  const std::int64_t energy = ((squared >> 7) * hull.impact_scale) >> 10;
  std::int64_t damage = 0;
  if (energy > hull.impact_threshold) {
    damage += fm::floor_shr((energy - hull.impact_threshold) * hull.impact_damage_factor, 8);
  }
  // The bias counts even when the energy stays under the threshold: a bias of -512 with a factor
  // of 3 adds 1536 >> 8 = 6.
  if (hull.impact_bias < 0) damage += fm::floor_shr(-(std::int64_t{hull.impact_bias} * hull.bias_factor), 8);
  return {saturated_word(energy), saturated_word(damage)};
}

HullHit take_hull_damage(std::int32_t damage, player_hit::PlayerHullState& hull) {
  HullHit hit;
  if (damage < 1) return hit;
  if (damage > 2000) pad_vibration::submit(static_cast<std::uint8_t>(std::min(damage - 2000, 255)));
  hit.buffer_taken = std::clamp(damage, 0, std::max(hull.buffer, 0));
  hull.buffer -= hit.buffer_taken;
  hit.remainder = damage - hit.buffer_taken;
  // A hull already marked still drains its buffer, but reports no health lost and no second kill.
  if (hull.liveness == 0) {
    const std::int32_t before = hull.health;
    hull.health = saturated_word(std::int64_t{hull.health} - hit.remainder);
    if (hull.health <= 0) {
      hull.health = 0;
      hull.liveness = 1;
      hit.killed = true;
    }
    hit.health_lost = saturated_word(std::int64_t{before} - hull.health);
  }
  return hit;
}

ImpactHit take_impact(const std::array<std::int64_t, 3>& velocity_change, player_hit::PlayerHullState& hull) {
  const ImpactDamage impact = impact_damage(velocity_change, hull);
  return {impact, take_hull_damage(impact.damage, hull)};
}

}  // namespace qel_game::hull_damage
