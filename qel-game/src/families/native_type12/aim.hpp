#pragma once

// The guns of types 12 and 127: each member's firing constants over the
// ground shooters' shared aim, and the family's place in the shot drain.

#include <cstdint>

#include "qel_game/families/common/ground_family_aim.hpp"

namespace qel_game::native_type12::aim {

// The member in `slot` (0 type 12, 1 type 127).
const ground_family_aim::GroundAimMember& type12_aim_member(std::uint8_t slot);

// The family's aim tick (types 12 and 127): the member the actor is, then its tick.
std::expected<ground_family_aim::NativeBallisticAimOutcome, ground_family_aim::NativeBallisticAimError> tick_type12_family_aim(
    bool hold, entity::EntityManager& manager, world_fx::WorldFx& fx, std::uint32_t entity_id, std::uint32_t elapsed_us,
    const ground_family_aim::EntityTypeRuntimeMetadata& metadata);

// One aim-and-fire step of the member in `slot`.
std::expected<native_aim_and_fire_step::AimAndFireStepCompletion, ground_family_aim::NativeBallisticAimError>
run_native_aim_step(std::uint8_t slot, entity::EntityManager& manager, world_fx::WorldFx& fx,
                    const native_aim_and_fire_step::AimAndFireStepInput& input);

// The family's place in the shot drain's emitter-family table.
inline constexpr std::uint8_t TYPE12_EMITTER_FAMILY = 16;
const intro2_projectiles::EmitterFamilyDrain& type12_emitter_family();

}  // namespace qel_game::native_type12::aim
