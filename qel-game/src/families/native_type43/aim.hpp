#pragma once

// The guns of types 43 and 35 over the ground shooters' shared aim, and the
// emitter family that drains what they queue: type 43's shots leave as
// combat projectiles, type 35's as entity weapons.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "qel_game/families/common/ground_family_aim.hpp"
#include "qel_game/families/native_type43/native.hpp"
#include "qel_game/population/birth_refusals.hpp"

namespace qel_game::native_type43::aim {

// The member of each variant.
const ground_family_aim::GroundAimMember& type43_aim_member(bool type35);

// One aim tick of the actor's Aim And Fire task: whether it asks for a
// reselection, or why the aim stopped. `low_rate`: out of view, the task only ages.
std::expected<bool, std::string> tick_type43_aim(bool low_rate, EntityManager& manager, world_fx::WorldFx& fx,
                                                 std::uint32_t id, std::uint32_t elapsed_micros,
                                                 const EntityTypeRuntimeMetadata& metadata);

// Why a type-35 actor's queued shots did not all leave: a check of the drain
// (`Drain`), or the first weapon that could not be built (`Birth`, the
// weapons before and after it are built).
struct Type35ShotDrainError {
  enum class Kind : std::uint8_t { Drain, Birth };
  Kind kind = Kind::Drain;
  intro2_projectiles::NativeShotDrainError drain{};
  std::optional<entity::EntityWeaponBlock> birth;
  friend bool operator==(const Type35ShotDrainError&, const Type35ShotDrainError&) = default;
};
std::string debug_text(const Type35ShotDrainError& error);

// The type-35 actor's queued shots as entity weapons (kind 3), 300 raw units
// above where each leaves, appended to the store's pending weapon births; a
// request of the wrong form is dropped and named (verbose). The count drained.
std::expected<std::uint64_t, Type35ShotDrainError> drain_type35_shots(EntityManager& store, world_fx::WorldFx& fx,
                                                                      const intro2_projectiles::DrainContext& context,
                                                                      std::uint32_t id);

// Where the two variants' shots drain among the emitter families.
inline constexpr std::uint8_t TYPE43_EMITTER_FAMILY = 14;
const intro2_projectiles::EmitterFamilyDrain& type43_emitter_family();

}  // namespace qel_game::native_type43::aim
