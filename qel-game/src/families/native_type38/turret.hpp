#pragma once

// The turrets of the type-38 family (types 107 and 121) as hosts of the gun
// turret's task: the task checks them through their allocation, fires
// through their shot queue (the requests the shot drain turns into
// projectiles) and turns their two gun joints through their Sub-L
// variables.

#include <cstdint>

#include "qel_game/families/common/native_ground_actor/live_frame.hpp"
#include "qel_game/families/intro2_gun_turret/host.hpp"

namespace qel_game::native_type38::turret {

class Type107Turret final : public intro2_gun_turret::GunTurretHost {
 public:
  TaskCheck task_authenticates(const entity::EntityManager& manager, const entity::Entity& entity) const override;
  // The aim runtime's descriptor, once the turret owns one.
  std::optional<qel_formats::collision::ProjectileEmitterDescriptor> descriptor(
      const entity::Entity& entity) const override;
  // The firing step: the cadence falls by the frame, a random gate lets one
  // frame in fire-interval/delta fire, and each shot queues a primary (and
  // an auxiliary) request, flashes the muzzle joint and plays the gun once.
  std::expected<intro2_gun_turret::FireCounts, intro2_gun_turret::WithAimFailure> with_aim(
      entity::Entity& entity, const intro2_gun_turret::TurretFireRequest& request) const override;
  // A member of the family in a turret slot, on the store's lease.
  bool manager_authenticates(const entity::EntityManager& manager, std::uint32_t id) const override;
  // The low half into the first Sub-L variable, the high half into the second.
  bool store_l_outputs(entity::Entity& entity, std::uint32_t word) const override;
};

const Type107Turret& type107_turret();
// The turrets' `tick_turret` is `tick_type38_turret` (profile.hpp).

}  // namespace qel_game::native_type38::turret
