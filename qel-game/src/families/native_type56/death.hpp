#pragma once

// How a type-56 actor dies: quietly ("Die Quietly"), with its type's death
// sound where the type has one, its tasks ended and its destroy queued. Its
// block keeps the behaviour the death switched to, which is how a later call
// tells that the death finished.

#include <cstdint>

#include "qel_game/families/common/single_type_death.hpp"

namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::native_type56::death {

using Type56DeathBlock = single_type_ground::death::StandardDeathBlock;
using Type56DeathOutcome = single_type_ground::death::StandardDeathOutcome;

inline constexpr std::uint32_t DIE_QUIETLY_CLASS = 2;

// The standard death of the type-56 actor `id`.
Type56DeathOutcome begin_type56_standard_death(entity::EntityManager& store, std::uint32_t id, world_fx::WorldFx& fx);

// Whether an earlier death of the actor `id` has finished.
bool finished_terminal_authenticates(const entity::EntityManager& store, std::uint32_t id);

}  // namespace qel_game::native_type56::death
