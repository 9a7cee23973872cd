#pragma once

// The hunt of a type-94 actor: its search for a target, its pursuing graph
// and the chase in its primary slot, over the walkers' search with the
// type-94 allocation check and mover.

#include <cstdint>
#include <expected>

#include "qel_game/families/intro2_type16/walker_search.hpp"

namespace qel_game::intro2_type94::search {

const intro2_type16::walker_search::WalkerSearchRow& search_row();

bool pursuing_graph_authenticates(const entity::Entity& actor);

std::expected<bool, Intro2Type94Block> acquire(entity::EntityManager& manager, std::uint32_t id,
                                              world_fx::WorldFx& world);

std::expected<bool, Intro2Type94Block> tick_primary(entity::EntityManager& manager, std::uint32_t id,
                                                   const intro2_type16::mover::WalkerFrameContext& frame,
                                                   qel_formats::world_random::WorldRandom& random);

}  // namespace qel_game::intro2_type94::search
