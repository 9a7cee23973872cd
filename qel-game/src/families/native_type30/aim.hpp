#pragma once

// The guns of types 30 and 33: each member's firing constants over the
// ground shooters' shared aim, and the family's place in the shot drain.

#include <cstdint>

#include "qel_game/families/common/ground_family_aim.hpp"

namespace qel_game::native_type30::aim {

// The member in `slot` (0 type 30, 1 type 33).
const ground_family_aim::GroundAimMember& type30_aim_member(std::uint8_t slot);

// The family's aim tick (types 30 and 33): the member the actor is, then its tick.
std::expected<ground_family_aim::NativeBallisticAimOutcome, ground_family_aim::NativeBallisticAimError> tick_type30_aim(
    bool hold, entity::EntityManager& manager, world_fx::WorldFx& fx, std::uint32_t entity_id, std::uint32_t elapsed_us,
    const ground_family_aim::EntityTypeRuntimeMetadata& metadata);

// One aim-and-fire step of the member in `slot`.
std::expected<native_aim_and_fire_step::AimAndFireStepCompletion, ground_family_aim::NativeBallisticAimError>
run_native_aim_step(std::uint8_t slot, entity::EntityManager& manager, world_fx::WorldFx& fx,
                    const native_aim_and_fire_step::AimAndFireStepInput& input);

// The family's place in the shot drain's emitter-family table.
inline constexpr std::uint8_t TYPE30_EMITTER_FAMILY = 12;
const intro2_projectiles::EmitterFamilyDrain& type30_emitter_family();

}  // namespace qel_game::native_type30::aim
