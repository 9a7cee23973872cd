#pragma once

// The type-17 actor's flee task: once a frame, the shared flee tick with the
// type's own flee step.

#include <cstdint>
#include <expected>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/native_ground_actor/run_away.hpp"
#include "qel_game/families/intro2_type17/mover.hpp"

namespace qel_game::intro2_type17::run_away {

using Intro2Type17TickResult =
    std::expected<bool, native_ground_actor::run_away::NativeRunAwayBlock<Intro2Type17Block>>;

// One frame of the actor's Run Away task (tag 22); `record` is the actor's
// type-17 record. True when its behaviour is to be chosen again.
Intro2Type17TickResult tick_primary(entity::EntityManager& manager, std::uint32_t actor_id,
                                    const mover::Intro2Type17TickContext& context, Intro2Type17Record& record,
                                    world_fx::WorldFx& world);

}  // namespace qel_game::intro2_type17::run_away
