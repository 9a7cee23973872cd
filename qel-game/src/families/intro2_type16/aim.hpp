#pragma once

// The guns of types 16 and 128: while an actor pursues its target its
// Tertiary slot holds an Aim And Fire task, and once a frame its aim ages
// that task and, while the actor is in detailed view, runs one aim-and-fire
// step over its native aim runtime, as the airborne shooters do. The two
// rows differ only in their ballistic profile (15, 16) and their gun's
// sound (81; type 128's is silent).

#include <cstdint>
#include <expected>

#include "qel_game/families/common/ground_family_aim.hpp"
#include "qel_game/families/common/intro2_projectiles.hpp"

namespace qel_game::intro2_type16 {

using ground_family_aim::NativeBallisticAimError;
using native_aim_and_fire_step::NativeBallisticAimOutcome;

// One frame of the aim of the actor `actor_id`: with `elapsed_only` the task
// only ages; otherwise the actor aims and may queue shots. `elapsed` is the
// frame's microseconds, `metadata` the actor type's.
std::expected<NativeBallisticAimOutcome, NativeBallisticAimError> tick_intro2_type16_aim(
    bool elapsed_only, entity::EntityManager& store, world_fx::WorldFx& world, std::uint32_t actor_id,
    std::uint32_t elapsed, const entity_collision_state::EntityTypeRuntimeMetadata& metadata);

namespace aim {

// The member of row 0 (type 16) or 1 (type 128).
const ground_family_aim::GroundAimMember& type16_aim_member(std::uint8_t row);

// The emitter family whose drain turns both rows' queued shots into
// particles of class 52.
inline constexpr std::uint8_t TYPE16_EMITTER_FAMILY = 6;
const intro2_projectiles::EmitterFamilyDrain& type16_emitter_family();

// The actor's emitter state is its row's, at rest: no presence flag, shot
// method 20 and its row's sound id, the counters 0.
bool emitter_state_at_rest(const entity::Entity& actor);

}  // namespace aim

}  // namespace qel_game::intro2_type16
