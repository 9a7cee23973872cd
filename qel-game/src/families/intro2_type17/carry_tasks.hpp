#pragma once

// The type-17 actor's carrying: while its behaviour is one of the carry
// variants of Capture People it takes the captors' carry step instead of its
// primary step, and when the carry ends the capture root decides what comes
// of the captor and its captive. And the carry's own acquisition, from the
// Secondary slot. The steps are the captors' shared ones; the type only
// names their failures.

#include <cstdint>
#include <expected>
#include <optional>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/native_ground_actor/frame_steps.hpp"
#include "qel_game/families/intro2_type17/mover.hpp"
#include "qel_game/families/intro2_type17/world.hpp"

namespace qel_game::intro2_type17::carry_tasks {

using native_ground_actor::live::NativeGroundFrameSteps;

// The frame's carry steps: the shipped ones unless the frame names others.
NativeGroundFrameSteps& steps_of(const Type17Frame& frame);

// Whether the actor's behaviour is a carry variant.
bool carrying_variant(const Type17Frame& frame, const entity::Entity& actor);

// One carry frame of the actor `id`: true when the carry has ended and the
// capture root is due. A failure is `CaptureTask` with the carry's block.
std::expected<bool, Intro2Type17Block> tick_primary(entity::EntityManager& manager, std::uint32_t id,
                                                    const mover::Intro2Type17TickContext& context,
                                                    const Type17Frame& frame, world_fx::WorldFx& world);

// The capture root of the captor `id`, not forced, under the frame's capture
// custody: the dying owner it hands back, if any. A failure is `Capture`.
std::expected<std::optional<Intro2CommonDyingOwner>, Intro2Type17Block> capture_root(entity::EntityManager& manager,
                                                                                    std::uint32_t id,
                                                                                    const Type17Frame& frame);

// The carry's acquisition of the actor `id`. A failure is `CaptureTask`.
Type17Result acquire(entity::EntityManager& manager, std::uint32_t id, world_fx::WorldFx& world);

}  // namespace qel_game::intro2_type17::carry_tasks
