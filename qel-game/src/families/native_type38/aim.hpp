#pragma once

// The type-38 family's guns: the aim runtime every member keeps (its queued
// shots and the ballistic profile its type fires by) and the drain that
// turns the queued shots into the world's combat projectiles while the
// world is drawn.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "qel_game/families/common/intro2_native_ballistic_aim.hpp"
#include "qel_game/families/common/intro2_projectiles.hpp"
#include "qel_game/families/common/native_aim_and_fire_step.hpp"
#include "qel_game/families/common/native_ground_actor/records.hpp"
#include "qel_game/families/native_type38/profile.hpp"
#include "qel_game/population/native_type69_construction.hpp"

namespace qel_game::native_type38::aim {

using native_aim_runtime::NativeBallisticProfileId;
using native_ground_actor::NativeBallisticAimError;

// The ballistic profile of each slot.
inline constexpr std::array<std::uint8_t, TYPE38_SLOTS> TYPE38_BALLISTIC_PROFILE{11, 12, 13, 14, 8, 9, 10};

// The aim failures' names, as the frame's `Aim` block carries them.
inline constexpr NativeBallisticAimError AIM_UNAUTHENTIC{"Unauthentic"};
inline constexpr NativeBallisticAimError AIM_EMITTER_UNAVAILABLE{"EmitterUnavailable"};
inline constexpr NativeBallisticAimError AIM_RUNTIME_MISMATCH{"RuntimeMismatch"};

// The family's answers to the shared ballistic aim, for one slot.
const intro2_native_ballistic_aim::NativeAimFamily& type38_aim_family(std::uint8_t slot);

// Makes sure the actor owns the aim runtime of its slot's profile (slot 0's
// when its allocation does not hold): created on the first call, checked on
// every later one. A failure changes nothing.
std::expected<void, NativeBallisticAimError> ensure_type38_family_aim_runtime(
    entity::Entity& actor, const EntityTypeRuntimeMetadata& metadata);

// A frame of the AimAndFire task of a member in pursuit (see the shared
// aim's outcome).
using native_aim_and_fire_step::NativeBallisticAimOutcome;

// The aim-and-fire row of a slot.
const native_aim_and_fire_step::AimAndFireProfileRow& type38_aim_row(std::uint8_t slot);

// With `hold` set only the task's lifetime advances (the actor is out of
// view); otherwise the actor aims and may fire, its shots queued for the
// drain.
std::expected<NativeBallisticAimOutcome, NativeBallisticAimError> tick_type38_family_aim(
    bool hold, entity::EntityManager& manager, world_fx::WorldFx& fx, std::uint32_t entity_id,
    std::uint32_t elapsed_us, const EntityTypeRuntimeMetadata& metadata);

// Why a family drain refused an emitter (the native shooters' drain errors).
using FamilyShotDrainError = intro2_projectiles::NativeShotDrainError;
using FamilyShotDrainCode = intro2_projectiles::NativeShotDrainCode;

// The queued shots of a member other than type 2 become combat projectiles
// (class 38 for the walkers, 2 and 56 for the turrets, 32 for a turret's
// auxiliary shot); the number of requests taken. A request of the wrong form
// is dropped and named, never blocking those behind it.
std::expected<std::uint64_t, FamilyShotDrainError> drain_type38_family_shots(
    entity::EntityManager& entities, world_fx::WorldFx& fx, const intro2_projectiles::DrainContext& context,
    std::uint32_t entity_id);

// A type-2 emitter's shot is a tractor beam born where it leaves: the birth
// (the level's construction of a type-69 actor), handed the request.
using Type69Birth = std::function<std::expected<Type69Owner, entity::Type69Error>(
    entity::EntityManager&, const entity::native_type69_construction::NativeType69Request&)>;

// Why the type-2 drain stopped: a refusal of the emitter or its queue, or the
// first birth that failed (the others are still born).
struct Type2ShotDrainError {
  enum class Kind : std::uint8_t { Drain, Birth };
  Kind kind = Kind::Drain;
  FamilyShotDrainError drain{};
  std::optional<entity::Type69Error> birth;
};
std::string debug_text(const Type2ShotDrainError& error);

// The queued shots of a type-2 member become type-69 actors, each born at
// its shot's launch and waiting among the manager's pending births for the
// scheduler; the number of requests taken. A request of the wrong form is
// dropped and named, never blocking those behind it.
std::expected<std::uint64_t, Type2ShotDrainError> drain_type2_shots(entity::EntityManager& manager,
                                                                    const intro2_projectiles::DrainContext& context,
                                                                    std::uint32_t entity_id, const Type69Birth& birth);

// The family's place in the shot drain's emitter-family table.
inline constexpr std::uint8_t TYPE38_EMITTER_FAMILY = 15;
const intro2_projectiles::EmitterFamilyDrain& type38_emitter_family();

}  // namespace qel_game::native_type38::aim
