#pragma once

// The hunt of a type-16 or type-128 actor: the pursuing graph it holds while
// it chases a target, which its gun and its search read, and its search and
// chase over the walkers' search with the family's allocation check, mover
// and pursuing graph.

#include <cstdint>
#include <expected>

#include "qel_game/actors/entity.hpp"
#include "qel_game/families/intro2_type16/walker_search.hpp"

namespace qel_game::intro2_type16::search {

// The callback identity of the pursuing style.
inline constexpr std::uint32_t PURSUING_STYLE = walker_search::PURSUING_STYLE;

// A consistent actor of the family whose behaviour names a target and runs
// the pursuing style, with a Chase Target primary and an Aim And Fire
// tertiary task on that target and nothing in the secondary slot.
bool pursuing_graph_authenticates(const entity::Entity& entity);

const walker_search::WalkerSearchRow& search_row();

std::expected<bool, Intro2Type16Block> acquire(entity::EntityManager& manager, std::uint32_t id,
                                              world_fx::WorldFx& world);

std::expected<bool, Intro2Type16Block> tick_primary(entity::EntityManager& manager, std::uint32_t id,
                                                   const mover::WalkerFrameContext& frame,
                                                   qel_formats::world_random::WorldRandom& random);

}  // namespace qel_game::intro2_type16::search
