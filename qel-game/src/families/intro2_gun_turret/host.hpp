#pragma once

// How the turret task reaches the actor it drives: `ElTurret`, the gun
// turrets themselves. The host supplies the emitter descriptor, proves the
// actor is the one its owner expects, turns an aim into queued shot requests
// (through the turret's `ShotQueue`) and stores the gun's joint outputs.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <variant>

#include "qel_formats/collision.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/shot_request.hpp"

namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::intro2_gun_turret {

// The main loop's firing cue, as a turret raises it.
struct FiringFeedback {
  std::uint64_t cue = 0;
  std::uint64_t second = 0;
  std::uint32_t tick = 0;
  std::uint8_t pending = 0;
  std::uint32_t flags = 0;  // bit 9: a raised firing cue
  friend constexpr bool operator==(const FiringFeedback&, const FiringFeedback&) = default;
};

inline constexpr std::uint32_t FIRING_CUE_RAISED = 0x200;
inline constexpr std::uint64_t FIRING_CUE_CODE = 234;

struct TurretFireRequest {
  std::uint32_t frame_step = 0;  // µs
  std::optional<std::array<std::int32_t, 3>> aim;
  std::uint32_t method = 0;
  std::uint32_t fire_interval = 0;
  std::uint16_t speed = 0;
  bool alternate = false;  // muzzle alternation
  bool companion = false;
  world_fx::WorldFx* fx = nullptr;
  bool feedback_flag = false;
  bool network_session = false;
  FiringFeedback* feedback = nullptr;
  std::uint32_t tick = 0;
  std::uint32_t turret_id = 0;
  std::uint64_t turret_position = 0;
};

// Raises the main loop's firing cue for a queued shot: once, unless the
// request lacks feedback, runs in a network session or the cue is up.
void raise_firing_cue(const TurretFireRequest& request);

struct FireCounts {
  std::uint32_t appended = 0;
  std::uint32_t failed = 0;
  friend constexpr bool operator==(const FireCounts&, const FireCounts&) = default;
};

struct AimCustody {
  friend constexpr bool operator==(const AimCustody&, const AimCustody&) = default;
};
struct AimRuntime {
  std::string_view message;
  friend constexpr bool operator==(const AimRuntime&, const AimRuntime&) = default;
};
using WithAimFailure = std::variant<AimCustody, AimRuntime>;

// The firing step's gate, the same for every turret host: the cadence falls
// by the frame (from at most one frame in debt); without an aim, at a closed
// random gate or with method 0 nothing fires (none); a method of another row
// refuses. When the gun fires: the aim's Q31 direction.
std::expected<std::optional<std::array<std::int32_t, 3>>, AimRuntime> turret_fire_gate(
    std::int32_t& cadence, std::uint32_t method, const TurretFireRequest& request);
// A primary shot of the firing step, `offset` µs into the burst.
shot_request::GenericEmitterAppendRequest turret_primary_shot(const TurretFireRequest& request, std::uint32_t method,
                                                              const std::array<std::int32_t, 3>& direction,
                                                              std::int32_t offset, std::uint16_t muzzle);

// What the turret task asks of the actor it drives, written once for every
// turret-bearing family: the intro's gun turrets and the type-38 family's
// turrets 107 and 121.
class GunTurretHost {
 public:
  virtual ~GunTurretHost() = default;
  // The actor still runs the turret's task graph (else `Graph`) on its own
  // allocation (else `Allocation`).
  enum class TaskCheck : std::uint8_t { Holds, Graph, Allocation };
  virtual TaskCheck task_authenticates(const entity::EntityManager& manager, const entity::Entity& entity) const = 0;
  virtual std::optional<qel_formats::collision::ProjectileEmitterDescriptor> descriptor(
      const entity::Entity& entity) const = 0;
  virtual std::expected<FireCounts, WithAimFailure> with_aim(entity::Entity& entity,
                                                             const TurretFireRequest& request) const = 0;
  virtual bool manager_authenticates(const entity::EntityManager& manager, std::uint32_t id) const = 0;
  virtual bool store_l_outputs(entity::Entity& entity, std::uint32_t word) const = 0;
};

struct ElTurret {
  static std::optional<qel_formats::collision::ProjectileEmitterDescriptor> descriptor(const entity::Entity& entity);
  static std::expected<FireCounts, WithAimFailure> with_aim(entity::Entity& entity, const TurretFireRequest& request);
  static bool manager_authenticates(const entity::EntityManager& manager, std::uint32_t id);
  static bool store_l_outputs(entity::Entity& entity, std::uint32_t word);
};

// The intro's gun turrets as the turret task's host.
const GunTurretHost& el_turret_host();

// The turret's aim runtime still belongs to it exactly.
bool aim_runtime_authenticates(const Intro2GunTurretAimRuntime& runtime, const entity::Entity& entity);

}  // namespace qel_game::intro2_gun_turret
