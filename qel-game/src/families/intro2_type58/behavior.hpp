#pragma once

// Type 58's weighted reselection (see the type-16 family's): its furniture
// evidence comes from the level's terrain and its objects.

#include <cstdint>
#include <expected>

#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/ground_family_birth.hpp"
#include "qel_game/families/intro2_type16/behavior.hpp"

namespace qel_game::intro2_type58 {


namespace behavior {

// `furniture`: the level's furniture search; null when the level has no
// terrain (`Runtime("terrain")`).
std::expected<void, intro2_type16::WalkerBlock> reselect(entity::EntityManager& manager, std::uint32_t id,
                                                const ground_family_birth::FurnitureSearch* furniture,
                                                qel_formats::world_random::WorldRandom& random, bool forced);

// The same with the furniture of the level the cache holds (a hit's or a
// contact's reselection).
std::expected<void, intro2_type16::WalkerBlock> reselect_in_level(entity::EntityManager& manager, std::uint32_t id,
                                                                  resource_cache::ResourceCache& cache,
                                                                  qel_formats::world_random::WorldRandom& random,
                                                                  bool forced);

}  // namespace behavior

}  // namespace qel_game::intro2_type58
