#pragma once

// A type-123 person's frame as the scheduler runs it: the tick and the world
// frame the four-choice persons run too, with the type's own checks, model
// and task step.

#include <expected>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/native_type123/birth.hpp"
#include "qel_game/families/native_type86/world.hpp"

namespace qel_game::native_type123::world {

using native_type86::Type86FrameResult;
using native_type86::Type86Outcome;
using native_type86::Type86TickContext;
using Type123Tick = native_type86::PersonTick<Type123Owner>;

Type123Tick tick_type123(entity::EntityManager& store, Type123Owner owner, const Type86TickContext& context);

// The world frame. `prefix_committed` turns true once the scheduler prefix
// has been planned and stored; the owner may be replaced by the task step or
// the surface pass.
std::expected<Type86FrameResult, Type86Block> run_frame(entity::EntityManager& store, Type123Owner& owner,
                                                        const Type86TickContext& context, bool& prefix_committed);

}  // namespace qel_game::native_type123::world
