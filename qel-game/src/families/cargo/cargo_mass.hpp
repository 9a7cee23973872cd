#pragma once

// What carriers carry: the mass an entity's attachment list holds, the mass
// in the player's hold, and raising the hold's capacity.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "qel_game/actors/entity_manager.hpp"

namespace qel_game::entity {

// The summed mass of what `id` carries: 0 without an attachment list, none
// when the entity is missing or its list unresolved. Ids that name no
// entity add nothing.
std::optional<std::uint32_t> attached_mass_for_entity_state(std::span<const Entity> entities, std::uint32_t id);

// The same for the player's craft; 0 without a player.
std::optional<std::uint32_t> attached_cargo_mass_state(const EntityManager& manager);

// What the HUD shows in the hold's slots: one entry for each slot the hold
// takes now (at most eight), the model of the type carried there, or none for
// an empty slot, a dying or marked-dead cargo and a type without a model.
// Empty without a player or a hold.
std::vector<std::optional<std::uint32_t>> player_cargo_hud_models(const EntityManager& manager);

// The hold takes at least `count` entries, never more than its rows.
void raise_player_cargo_capacity_to(EntityManager& manager, std::size_t count);

}  // namespace qel_game::entity
