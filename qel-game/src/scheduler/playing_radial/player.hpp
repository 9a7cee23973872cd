#pragma once

// The player's road of a playing-world radial: whether the craft is in
// reach and may take the hit, its knock-back and its checked damage.

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/scheduler/playing_radial.hpp"

namespace qel_game::specialized_actor_task_production::playing_radial::player {

// The octagonal distance the radial's reach is measured in: of the three
// absolute axis differences, the largest plus half the sum of the other two.
std::int32_t octagonal_distance(std::int32_t dx, std::int32_t dy, std::int32_t dz);

// The player's road for the store's player. False when it stopped the walk
// (the block is in `outcome`).
bool player_road(entity::EntityManager& store, const PlayingRadialRequest& request, PlayingRadialServices& services,
                 PlayingRadialOutcome& outcome);

}  // namespace qel_game::specialized_actor_task_production::playing_radial::player
