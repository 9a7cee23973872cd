#pragma once

// What the generic emitter's aim callbacks exchange about an entity: its
// fixed-point snapshot.

#include <cstdint>

#include "qel_game/actors/entity.hpp"
#include "qel_game/families/common/ordinary_type47_shot_math.hpp"

namespace qel_game::intro2_flyer_aim {

// Position and velocity in raw units (low 16 bits), the heading as an angle
// word, the two further angle words as stored and the first status word.
ordinary_type47_shot_math::AimEntitySnapshot entity_snapshot(const entity::Entity& entity, std::uint64_t tag);

}  // namespace qel_game::intro2_flyer_aim
