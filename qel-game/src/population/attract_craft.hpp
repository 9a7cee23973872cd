#pragma once

// The attract craft: the type-46 craft some levels fly on their own through a
// flyer record while no player is at the controls.

#include <cstdint>
#include <optional>

#include "qel_game/actors/entity_manager.hpp"

namespace qel_game::entity::attract_craft {

// The first live type-46 entity with a flyer record, when the level flies one.
std::optional<std::uint32_t> attract_craft_id(const EntityManager& manager);

}  // namespace qel_game::entity::attract_craft
