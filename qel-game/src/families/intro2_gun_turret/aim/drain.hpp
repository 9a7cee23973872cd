#pragma once

// The gun turrets' shot drain: their queued method-row shots and method-15
// companions become particles and combat projectiles, from the muzzle each
// request names.

#include <cstdint>
#include <expected>
#include <string>

#include "qel_game/families/common/intro2_projectiles.hpp"

namespace qel_game::intro2_gun_turret::aim {

enum class GunTurretShotDrainCode : std::uint8_t {
  Allocation = 0,
  Queue = 1,
  State = 2,
  BodyBasis = 3,
  ModelBoundary = 4,
  Muzzle = 5,
  MalformedRequest = 6,
  ShotMath = 7,
};
struct GunTurretShotDrainError {
  GunTurretShotDrainCode code = GunTurretShotDrainCode::Allocation;
  std::uint32_t value = 0;  // the request's index, the shot math's code, or the stamping error
  friend constexpr bool operator==(const GunTurretShotDrainError&, const GunTurretShotDrainError&) = default;
};
std::string debug_text(const GunTurretShotDrainError& error);

std::expected<std::uint64_t, GunTurretShotDrainError> drain_gun_turret_shots(
    entity::EntityManager& entities, world_fx::WorldFx& fx, const intro2_projectiles::DrainContext& context,
    std::uint32_t entity_id);

// Family 0 of the emitter-family table.
const intro2_projectiles::EmitterFamilyDrain& gun_turret_emitter_family();

}  // namespace qel_game::intro2_gun_turret::aim
