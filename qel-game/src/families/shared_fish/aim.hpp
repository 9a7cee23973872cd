#pragma once

// A type-21 shark hunting a target shoots at it: while it pursues, its
// Tertiary slot holds an Aim And Fire task on the target, and once a frame
// the aim ages that task and, while the shark is in view, runs one step of
// the shared aim-and-fire machine over the shark's native aim runtime (its
// gun's cadence kept in the fish record's Sub-E runtime). Shots wait in the
// runtime's queue.

#include <cstdint>
#include <expected>

#include "qel_game/families/common/ground_family_aim.hpp"

namespace qel_game::shared_fish::aim {

// The behaviour frame of a shark pursuing its target.
inline constexpr std::uint32_t SHARK_PURSUIT_ROUTINE = 0x4C7A98;
// The shark's ballistic profile and the gun's two parameters its Sub-E runtime carries.
inline constexpr std::uint8_t SHARK_AIM_PROFILE = 24;
inline constexpr std::uint32_t SHARK_SUB_E_PARAMETER = 24;
inline constexpr std::uint16_t SHARK_SUB_E_SECOND_PARAMETER = 40;
// The emitter family the shark's queued shots drain through.
inline constexpr std::uint8_t FISH_EMITTER_FAMILY = 18;

// A live type-21 shark with its fish record, in its pursuit behaviour with
// a target, chasing it (Primary) and aiming at it (Tertiary), nothing in
// its Secondary slot.
bool pursuing_graph_authenticates(const entity::Entity& fish);

// The shark's Sub-E runtime as publication left it (its cadence aside).
bool sub_e_at_rest(const entity::Entity& fish);

// One frame of the shark's aim; with `timer_only` (the shark out of view)
// the task only ages. Success tells how the task goes on (0x4BE154 within
// its 5000 ms, 0x4BE157 beyond, 0x4BE158 the target gone) and how many shots
// the frame queued.
std::expected<ground_family_aim::NativeBallisticAimOutcome, ground_family_aim::NativeBallisticAimError> tick_fish_aim(
    bool timer_only, entity::EntityManager& manager, world_fx::WorldFx& fx, std::uint32_t fish_id,
    std::uint32_t elapsed_micros, const entity_collision_state::EntityTypeRuntimeMetadata& metadata);

// The drain of the shark's queued shots: each becomes the profile's shot in
// the world effects.
const intro2_projectiles::EmitterFamilyDrain& fish_emitter_family();

}  // namespace qel_game::shared_fish::aim
