#pragma once

// The gun of the type-57 actor: the type-10 family's aim with type 57's one
// ballistic profile (19: method 24, sound 93, launch speed 2,000). While the
// actor pursues its target its Tertiary slot holds an Aim And Fire task;
// once a frame the aim ages it and, in detailed view, runs one aim-and-fire
// step that may queue shots in the actor's native aim runtime.

#include <cstdint>
#include <expected>

#include "qel_game/families/intro2_type10/aim.hpp"

namespace qel_game::intro2_type57 {

namespace ecs = entity_collision_state;
using intro2_type10::NativeBallisticAimError;
using intro2_type10::NativeBallisticAimOutcome;

// One frame of the aim of the type-57 actor `actor_id`: with `elapsed_only`
// the task only ages; otherwise the actor aims and may queue shots.
// `elapsed` is the frame's microseconds, `metadata` type 57's.
std::expected<NativeBallisticAimOutcome, NativeBallisticAimError> tick_intro2_type57_aim(
    bool elapsed_only, entity::EntityManager& store, world_fx::WorldFx& world, std::uint32_t actor_id,
    std::uint32_t elapsed, const ecs::EntityTypeRuntimeMetadata& metadata);

namespace aim {

// Type 57's shooting member: its profile, firing row, drain row and checks.
const ground_family_aim::GroundAimMember& type57_aim_member();

}  // namespace aim

}  // namespace qel_game::intro2_type57
