#pragma once

// The guns of the single-type ground creatures 18, 40, 56 and 122 (type 28
// has none): each type's firing constants over the ground shooters' shared
// aim, and each type's place in the shot drain.

#include <array>
#include <cstdint>

#include "qel_game/families/common/ground_family_aim.hpp"

namespace qel_game::single_type_ground {

// The member of `type`; null for a type without a gun.
const ground_family_aim::GroundAimMember* single_type_aim_member(std::uint32_t type);

// One aim-and-fire step of `type`'s member; `EmitterUnavailable` for a type
// without a gun.
std::expected<native_aim_and_fire_step::AimAndFireStepCompletion, ground_family_aim::NativeBallisticAimError>
run_native_aim_step(std::uint32_t type, entity::EntityManager& manager, world_fx::WorldFx& fx,
                    const native_aim_and_fire_step::AimAndFireStepInput& input);

// The emitter families of the four types: (table index, drain).
inline constexpr std::array<std::uint8_t, 4> SINGLE_TYPE_EMITTER_FAMILIES{9, 13, 11, 8};  // 18, 40, 56, 122
const intro2_projectiles::EmitterFamilyDrain& single_type_emitter_family(std::uint8_t index);

}  // namespace qel_game::single_type_ground
