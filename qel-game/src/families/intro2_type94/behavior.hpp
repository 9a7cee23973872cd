#pragma once

// Type 94's weighted reselection (see the type-16 family's).

#include <cstdint>
#include <expected>

#include "qel_game/families/intro2_type16/behavior.hpp"

namespace qel_game::intro2_type94 {


namespace behavior {

std::expected<void, intro2_type16::WalkerBlock> reselect(entity::EntityManager& manager, std::uint32_t id,
                                                qel_formats::world_random::WorldRandom& random, bool forced);

}  // namespace behavior

}  // namespace qel_game::intro2_type94
