#pragma once

// A worker's Wander step: the task's clock, an occasional new target around
// the worker's anchor, and one frame of the worker's mover.

#include <cstdint>

#include "qel_formats/terrain.hpp"
#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/type8_go_to_job/type8_go_to_job_production.hpp"

namespace qel_game::type8_go_to_job_production::wander {

inline constexpr std::uint32_t WANDER_LIFETIME_MS = 5000;

// One draw; when it has none of the bits 0x3F0000 (a frame in 64) two more
// draws place the new target within -1024 to +1023 raw units of the anchor
// in x and z, at the anchor's height.
Type8WanderRetarget retarget_around_anchor(wander_near_location::WanderNearPrivateState& state,
                                           const entity::RawPosition& anchor,
                                           qel_formats::world_random::WorldRandom& random);

Type8GoToJobOutcome tick_wander(Type8GoToJobOwner& owner, entity::EntityManager& store,
                                qel_formats::world_random::WorldRandom& random,
                                const qel_formats::terrain::TerrainGrid* terrain, std::uint32_t elapsed_micros,
                                const entity::EntityTypeRuntimeMetadata& metadata);

}  // namespace qel_game::type8_go_to_job_production::wander
