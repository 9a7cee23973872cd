/*
 * Translates a radial blast from the service's descriptor and profile types into the template and
 * hull that radial::apply_dynamic_radial_damage takes, then translates its outcome back. The
 * damage rules all sit behind that one call; here values are only narrowed, moved and copied. An
 * error comes back as a refusal text, a success as lists of sounds, bursts, peer damage and peer
 * impulses.
 */
#include <fmt/core.h>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/families/common/radial.hpp"
#include "qel_game/population/family_services.hpp"

namespace qel_game::entity {

DynamicRadialDamageOutcome ShippedFamilyServices::apply_dynamic_radial_damage(EntityManager& manager,
                                                                             const DynamicRadialDamageProfile& profile,
                                                                             std::uint64_t position_raw,
                                                                             const RadialDamageDescriptor& descriptor) {
  namespace fm = qel_formats::fixed_math;
  radial_damage::RadialDamageTemplate blast;
  blast.inner_radius_raw = descriptor.inner_radius;
  blast.outer_radius_raw = descriptor.outer_radius;
  blast.impulse_raw = fm::wrap_cast<std::int32_t>(descriptor.source_word);  // the descriptor's third word: the push
  blast.packet = {descriptor.channels,
                  {fm::wrap_cast<std::int32_t>(descriptor.amounts[0]), fm::wrap_cast<std::int32_t>(descriptor.amounts[1])}};
  blast.trailing_raw = {fm::wrap_cast<std::int32_t>(descriptor.source_type),
                        fm::wrap_cast<std::int32_t>(descriptor.source_id)};
  radial::PlayerHullState hull;
  // The player's health and shield come from the caller's profile and travel beside the manager,
  // the shield under the name buffer.
  hull.health = fm::wrap_cast<std::int32_t>(profile.health);
  hull.buffer = fm::wrap_cast<std::int32_t>(profile.shield);
  radial::DynamicRadialDamageOutcome outcome = radial::apply_dynamic_radial_damage(manager, hull, position_raw, blast);
  DynamicRadialDamageOutcome result;
  if (!outcome) {
    // This early return leaves the four lists unfilled, so a refusal carries no partial effects.
    result.applied = false;
    result.refusal = "Aborted(" + specialized_actor_task_production::playing_radial::debug_text(outcome.error()) + ")";
    return result;
  }
  result.sounds = std::move(outcome->sounds);
  // Of a burst just the entity id crosses over, in the order of the inner list.
  for (const radial::HiveDyingBurst& burst : outcome->hive_dying_bursts) result.hive_dying_bursts.push_back(burst.entity_id);
  result.peer_damage = std::move(outcome->peer_damage);
  for (const std::uint32_t id : outcome->peer_impulses) result.peer_impulses.push_back(id);
  return result;
}

}  // namespace qel_game::entity
