#pragma once

// What carriers carry: the mass an entity's attachment list holds, the mass
// in the player's hold, and raising the hold's capacity.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "qel_game/actors/entity_manager.hpp"

namespace qel_game::entity {

// The summed mass of what `id` carries: 0 without an attachment list, none
// when the entity is missing or its list unresolved. Ids that name no
// entity add nothing.
std::optional<std::uint32_t> attached_mass_for_entity_state(std::span<const Entity> entities, std::uint32_t id);

// The same for the player's craft; 0 without a player.
std::optional<std::uint32_t> attached_cargo_mass_state(const EntityManager& manager);

// The hold takes at least `count` entries, never more than its rows.
void raise_player_cargo_capacity_to(EntityManager& manager, std::size_t count);

}  // namespace qel_game::entity
