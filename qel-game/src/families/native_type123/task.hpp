#pragma once

// The task step of a type-123 person granted a step: its Primary task (the
// attention retarget with its candidate search and cue, the target route, the
// wander near its birth spot, the exploding retarget, or the animation of a
// carried person), then the step's transition: go on, rebuild the owner after
// the candidate hand-off, end an exploding person, or choose a new root.

#include <expected>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/native_type123/birth.hpp"
#include "qel_game/families/native_type86/task.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::native_type123::task {

using native_type86::TaskStepContext;
using native_type86::TaskVisitOutcome;
// The candidate step is the four-choice persons'.
using native_type86::run_candidate;

// The kind of the four-choice persons' step that runs a type-123 kind: the
// two families' kinds of one name step alike.
native_type86::TaskKind step_kind(TaskKind kind);

std::expected<TaskVisitOutcome, Type86Block> run_task(entity::EntityManager& store, Type123Owner& owner,
                                                      const TaskStepContext& context, world_fx::WorldFx& world_fx);

}  // namespace qel_game::native_type123::task
