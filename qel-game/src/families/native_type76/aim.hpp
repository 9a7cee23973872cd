#pragma once

// The guns of types 76 and 77: each member's firing constants over the
// ground shooters' shared aim, the family's aim tick and hook, and the
// family's place in the shot drain.

#include <cstdint>

#include "qel_game/families/common/ground_family_aim.hpp"

namespace qel_game::native_type76::aim {

// The member in `slot` (0 type 76, 1 type 77).
const ground_family_aim::GroundAimMember& type76_aim_member(std::uint8_t slot);

// The family's aim tick (types 76 and 77): the member the actor is, with the
// metadata row of that member's type; a store without the row counts as a
// type without a gun.
std::expected<ground_family_aim::NativeBallisticAimOutcome, ground_family_aim::NativeBallisticAimError>
tick_type76_family_aim(bool hold, entity::EntityManager& manager, world_fx::WorldFx& fx, std::uint32_t entity_id,
                       std::uint32_t elapsed_us);

// One aim-and-fire step of the member in `slot`.
std::expected<native_aim_and_fire_step::AimAndFireStepCompletion, ground_family_aim::NativeBallisticAimError>
run_native_aim_step(std::uint8_t slot, entity::EntityManager& manager, world_fx::WorldFx& fx,
                    const native_aim_and_fire_step::AimAndFireStepInput& input);

// The `tick_aim` hook of both members: the family tick, which finds the row
// itself, in the frame's words.
struct Type76AimHook {
  static native_ground_actor::live::ProfileStepResult tick_aim(entity::EntityManager& manager, std::uint32_t id,
                                                               std::uint32_t step_micros, bool hold,
                                                               world_fx::WorldFx& fx) {
    return ground_family_aim::aim_step_result(tick_type76_family_aim(hold, manager, fx, id, step_micros));
  }
};

// The family's place in the shot drain's emitter-family table.
inline constexpr std::uint8_t TYPE76_EMITTER_FAMILY = 10;
const intro2_projectiles::EmitterFamilyDrain& type76_emitter_family();

}  // namespace qel_game::native_type76::aim
