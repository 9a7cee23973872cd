#pragma once

// The guns of the type-10 family: while an actor pursues its target its
// Tertiary slot holds an Aim And Fire task, and once a frame its aim ages
// that task and, while the actor is in detailed view, runs one aim-and-fire
// step over its native aim runtime. The shots it fires wait in the runtime's
// queue until the world's shot drain turns them into combat projectiles
// (a type-29 actor's into descriptor particles).
//
// Each slot is one member of the shooters' shared aim: its ballistic
// profile, firing row and drain row; the family answers its checks.

#include <cstdint>
#include <expected>
#include <optional>

#include "qel_game/families/common/ground_family_aim.hpp"
#include "qel_game/families/intro2_type10/records.hpp"

namespace qel_game::intro2_type10 {

using ground_family_aim::NativeBallisticAimError;
using native_aim_and_fire_step::NativeBallisticAimOutcome;
using native_aim_runtime::NativeAimRuntime;

// One frame of the aim of the actor `actor_id`: with `elapsed_only` the task
// only ages; otherwise the actor aims and may queue shots. `elapsed` is the
// frame's microseconds, `metadata` the actor type's; `proved_for` the slot
// whose metadata check `metadata` has passed this frame (the aim of an actor
// of that slot does not check it again).
std::expected<NativeBallisticAimOutcome, NativeBallisticAimError> tick_intro2_type10_aim(
    bool elapsed_only, entity::EntityManager& store, world_fx::WorldFx& world, std::uint32_t actor_id,
    std::uint32_t elapsed, const ecs::EntityTypeRuntimeMetadata& metadata,
    std::optional<Intro2Type10Slot> proved_for = std::nullopt);

namespace aim {

// The member of slot `slot` (0-6).
const ground_family_aim::GroundAimMember& type10_aim_member(Intro2Type10Slot slot);

// The emitter state of the actor is its slot's, at rest: no presence flag,
// the slot's (shot method, sound id) pair, the counters 0.
bool emitter_state_at_rest(const entity::Entity& actor);
// The same test of an emitter state against the type record it belongs to.
bool emitter_state_rests(const Type10EmitterState& state, const SlotRecord& record);

// The actor's queued shots become its slot's projectiles: the number drained.
std::expected<std::uint64_t, intro2_projectiles::NativeShotDrainError> drain_intro2_type10_shots(
    entity::EntityManager& entities, world_fx::WorldFx& world, const intro2_projectiles::DrainContext& context,
    std::uint32_t entity_id);

// The family's place in the shot drain's emitter-family table.
inline constexpr std::uint8_t TYPE10_EMITTER_FAMILY = 1;
const intro2_projectiles::EmitterFamilyDrain& type10_emitter_family();

}  // namespace aim

}  // namespace qel_game::intro2_type10
