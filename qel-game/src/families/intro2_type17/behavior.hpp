#pragma once

// What a type-17 actor does next: its reselection weighs who is near and
// whether it is under attack and publishes the chosen behaviour's acquiring
// tasks; its secondary step runs, once a frame, the acquisition that belongs
// to the behaviour (run away, follow beacons).

#include <cstdint>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/native_ground_actor/run_away.hpp"
#include "qel_game/families/intro2_type17/world.hpp"

namespace qel_game::intro2_type17::behavior {

// Chooses the actor's behaviour again. Not from a hit, an actor held by a
// relation (state bit 12) keeps its behaviour.
Type17Result reselect(entity::EntityManager& manager, std::uint32_t id, std::uint32_t tick, world_fx::WorldFx& world,
                      bool from_hit);

// The Secondary task's acquisition for the actor's behaviour class; an empty
// slot does nothing. A beacon the scan would follow ends it with `Follow`:
// the hand-over to the beacon followers is theirs.
Type17Result secondary(entity::EntityManager& manager, std::uint32_t id, std::uint32_t tick, world_fx::WorldFx& world);
// The same within a frame that has already found `metadata` to be the
// type's own record of the store: it is not compared again.
Type17Result secondary(entity::EntityManager& manager, std::uint32_t id, std::uint32_t tick, world_fx::WorldFx& world,
                       const entity_collision_state::EntityTypeRuntimeMetadata& metadata);

// The run-away step's failures as the type names them.
Intro2Type17Block type17_block_of(const native_ground_actor::run_away::RunAwayAcquisitionBlock& block);

}  // namespace qel_game::intro2_type17::behavior
