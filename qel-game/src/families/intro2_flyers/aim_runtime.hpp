#pragma once

// The aim runtime of a flyer that shoots: prepared at its birth from its
// type's emitter profile, and verified again before it aims.

#include <cstdint>
#include <expected>

#include "qel_game/actors/entity.hpp"
#include "qel_game/families/intro2_flyers/aim_profile.hpp"
#include "qel_game/families/intro2_flyers/records.hpp"

namespace qel_game::intro2_flyers {

// Why the aim refused (its tag byte).
enum class FlyerAimBlock : std::uint8_t {
  MachineBlocked = 0,  // the aim-and-fire machine's own block
  EntityUnavailable = 2,
  GraphMismatch = 3,
  VisitUnavailable = 4,
  TargetStateUnresolved = 5,
  DescriptorMismatch = 6,
  RuntimeUnavailable = 7,
  RuntimeContractMismatch = 8,
  BodyBasisUnresolved = 9,
  TaskLeaseMismatch = 10,
  MachineStart = 11,
  MachineProtocol = 12,
  ShotMath = 14,
  ActionContractMismatch = 15,
  CallbackWrapperDidNotSurvive = 16,
};

// The runtime as its profile prepares it.
FlyerAimRuntime fresh_flyer_aim_runtime(const FlyerEmitterProfile& profile, const ProjectileEmitterDescriptor& descriptor);

// The runtime is what its profile keeps: an accepted descriptor copy, no
// optional words, the profile's method and sound (the craft's excepted) and
// an idle cadence.
bool is_exact_runtime_shape(const FlyerAimRuntime& runtime);

// Prepares the flyer's aim runtime, or verifies the one it has.
std::expected<void, FlyerAimBlock> ensure_intro2_flyer_aim_runtime(
    const entity::Entity& flyer, FlyerBody& body, const entity_collision_state::EntityTypeRuntimeMetadata& metadata);

}  // namespace qel_game::intro2_flyers
