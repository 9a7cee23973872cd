#include "qel_game/population/attract_craft.hpp"

namespace qel_game::entity::attract_craft {

std::optional<std::uint32_t> attract_craft_id(const EntityManager& manager) {
  if (!manager.attract_craft_enabled) return std::nullopt;
  for (const Entity& e : manager.entities()) {
    // The flyer record: the store's own, or the flyer body its birth gave it.
    if (e.live == 1 && e.entity_type == entity_type::PLAYER_CRAFT && (e.flyer || e.flyer_body)) return e.id;
  }
  return std::nullopt;
}

}  // namespace qel_game::entity::attract_craft
