#pragma once

// A worker's frame as the scheduler runs it: the tick, which proves the
// owner still describes its worker and takes a fresh owner from it, then the
// frame the native persons run (the checks of the worker and its world, the
// scheduler prefix, the root task, the detailed sound, the body basis, the
// wind, the ground, the surface pass and the motion commit), with the
// worker's own root task: a wander around its anchor, the walk to its job,
// its last exploding second, or a carried worker's animation.

#include <cstdint>
#include <expected>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/intro2_type8/profile.hpp"
#include "qel_game/families/native_type86/task.hpp"
#include "qel_game/families/native_type86/world.hpp"
#include "qel_game/scheduler/owners/intro2_type8_owner.hpp"

namespace qel_game::intro2_type8 {

// What the scheduler lends a worker's tick (the resources, the world
// effects, the level's terrain, the frame's elapsed time and words).
using Intro2Type8FrameInputs = native_type86::Type86TickContext;
// What a tick tells the scheduler: Waiting, Advanced (with the callback's
// elapsed time, whether the worker was in detail and whether it exploded
// and was queued for removal), Blocked (with the refusal and whether the
// scheduler prefix had been written), Pending or Dropped.
using Intro2Type8WorldOutcome = native_type86::Type86Outcome;
// The outcome and the owner to keep (none: dropped).
using Intro2Type8Tick = native_type86::PersonTick<Intro2Type8Owner>;

Intro2Type8Tick tick_intro2_type8(entity::EntityManager& store, const Intro2Type8Owner& held,
                                  const Intro2Type8FrameInputs& inputs);
// The same frame on the owner where its holder keeps it: the owner the frame
// goes on with is written over `held`.
native_type86::PersonStep tick_intro2_type8_in_place(entity::EntityManager& store, Intro2Type8Owner& held,
                                                     const Intro2Type8FrameInputs& inputs);

// The world frame. `prefix_committed` turns true once the scheduler prefix
// has been written; the root task and the surface pass may replace the owner.
std::expected<native_type86::Type86FrameResult, Type86Block> run_frame(entity::EntityManager& store,
                                                                      Intro2Type8Owner& owner,
                                                                      const Intro2Type8FrameInputs& inputs,
                                                                      bool& prefix_committed);

// The root task's step; a finished task chooses the root again (or ends an
// exploding worker), and the owner takes the new root.
std::expected<native_type86::TaskVisitOutcome, Type86Block> run_task(entity::EntityManager& store, Intro2Type8Owner& owner,
                                                                     const native_type86::TaskStepContext& context,
                                                                     world_fx::WorldFx& world_fx);

}  // namespace qel_game::intro2_type8
