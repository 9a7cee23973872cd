#pragma once

// What carriers carry: the mass an entity's attachment list holds, the mass
// in the player's hold, and raising the hold's capacity.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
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

// The hold's capacity and its rows (the most it can ever take): (0, 0) for a
// craft that carries no hold; none without a craft or while its hold is
// unresolved.
std::optional<std::pair<std::uint32_t, std::uint32_t>> player_cargo_capacity(const EntityManager& manager);

// The hold takes `count` entries from now on, never more than its rows; a
// craft without a hold is left as it is.
void set_player_cargo_capacity(EntityManager& manager, std::uint64_t count);

}  // namespace qel_game::entity
