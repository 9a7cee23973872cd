/*
 * Dispatches on the outcome variant and changes the map through the cache, either by the kind-10
 * transition or by an immediate burn.
 */
#include "qel_game/world_fx/static_damage_outcome.hpp"

#include "qel_game/data/resource_cache.hpp"

namespace qel_game::static_damage {

static_terrain_burn::BurnResult apply_immediate_static_damage_outcome(const StaticDamageOutcome& outcome,
                                                                      resource_cache::ResourceCache& cache,
                                                                      world_fx::WorldFx& fx) {
  namespace stb = static_terrain_burn;
  if (const auto* transition = std::get_if<static_outcome::BurnedKind10Transition>(&outcome)) {
    // A cell without the object leaves the map as it is.
    (void)cache.apply_burned_kind_10_transition({stb::key_x(transition->cell), stb::key_z(transition->cell)});
    // Reported as a success holding a default BurnOutcome, the same answer as for an outcome that
    // asks nothing, so the caller can't tell the two apart.
    return stb::BurnOutcome{};
  }
  if (const auto* burn = std::get_if<static_outcome::ImmediateBurn>(&outcome)) {
    return stb::apply_immediate_static_burn(burn->cell, cache, fx);
  }
  return stb::BurnOutcome{};
}

}  // namespace qel_game::static_damage
