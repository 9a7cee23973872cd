#pragma once

// The pursuit of the type-57 actor: it looks out for a target as the
// type-10 family's searchers do, and pursues it with the same tasks, but
// only in the one pursuing style it knows.

#include <cstdint>

#include "qel_game/families/intro2_type10/search.hpp"

namespace qel_game::intro2_type57::search {

using intro2_type10::Type10Step;

// The one pursuing style of type 57.
inline constexpr std::uint32_t PURSUING_STYLE = intro2_type10::search::PURSUING_STYLE_ALTERNATE;

bool pursuing_graph_authenticates(const entity::Entity& entity);

// One frame of the search for a target in the secondary slot: true when a
// target was acquired and the pursuing graph now stands.
Type10Step<bool> acquire(entity::EntityManager& manager, std::uint32_t entity_id, world_fx::WorldFx& world);

}  // namespace qel_game::intro2_type57::search
