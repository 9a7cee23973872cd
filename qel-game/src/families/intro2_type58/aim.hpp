#pragma once

// The gun of a type-58 actor (see the walkers' aim).

#include <cstdint>
#include <expected>

#include "qel_game/families/common/ground_family_aim.hpp"

namespace qel_game::intro2_type58::aim {

// One frame of the actor's Aim And Fire task: with `hold` set (out of
// view) the task only ages; otherwise the actor aims and may queue a shot.
std::expected<ground_family_aim::NativeBallisticAimOutcome, ground_family_aim::NativeBallisticAimError>
tick_intro2_type58_aim(bool hold, entity::EntityManager& manager, world_fx::WorldFx& fx, std::uint32_t id,
                         std::uint32_t elapsed_us, const entity_collision_state::EntityTypeRuntimeMetadata& metadata);

}  // namespace qel_game::intro2_type58::aim
