/*
 * Names why delivered damage is refused for an entity, or returns nothing, screening out other
 * provenances and states first so that a single bit decides.
 */
#include "qel_game/families/common/peer_push.hpp"

#include "qel_game/families/common/impact_reaction.hpp"

namespace qel_game::shared_actor_impact {

std::optional<std::string_view> peer_push_refusal(const entity::Entity& e, const Provenance& provenance) {
  if (!std::holds_alternative<DeliveredDamage>(provenance)) return std::nullopt;
  if (!state_bits_known(e, impact_reaction::IMPACT_REACTS_BIT) ||
      !state_bit_set(e, impact_reaction::IMPACT_REACTS_BIT) || e.mass == 0) {
    return std::nullopt;
  }
  if (!state_bits_known(e, impact_reaction::IMPACT_SUPPRESSED_BIT) ||
      state_bit_set(e, impact_reaction::IMPACT_SUPPRESSED_BIT)) {
    return std::nullopt;
  }
  // Only a body with mass, known to react and known not to be suppressed, gets here; an unknown
  // bit now refuses, where above it meant no refusal.
  if (!state_bits_known(e, impact_reaction::IMPACT_PEER_OWNED_BIT)) return "state bits";
  if (state_bit_set(e, impact_reaction::IMPACT_PEER_OWNED_BIT)) return "network impact";
  return std::nullopt;
}

}  // namespace qel_game::shared_actor_impact
