#pragma once

// The gun-turret task: each run it counts its timers, picks a target, turns
// the gun toward a lead-corrected aim point by a bounded step, and when on
// target hands a fire request to its host.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/intro2_gun_turret/host.hpp"

namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::intro2_gun_turret {

struct TurretAimBlock {
  enum class Kind : std::uint8_t { Allocation, Descriptor, QueueCustody, Runtime } kind = Kind::Allocation;
  std::string_view message;
  friend constexpr bool operator==(const TurretAimBlock&, const TurretAimBlock&) = default;
};

struct TurretTaskBlock {
  enum class Kind : std::uint8_t { Aim, Allocation, Graph, Runtime } kind = Kind::Allocation;
  std::string_view message;  // Runtime
  TurretAimBlock aim{};      // Aim
  friend constexpr bool operator==(const TurretTaskBlock&, const TurretTaskBlock&) = default;
  static TurretTaskBlock runtime(std::string_view m) { return {Kind::Runtime, m, {}}; }
  static TurretTaskBlock of(Kind k) { return {k, {}, {}}; }
};
std::string debug_text(const TurretTaskBlock& block);

struct TurretTaskContext {
  FiringFeedback* feedback = nullptr;
  std::uint32_t elapsed = 0;     // this run's µs
  std::uint32_t frame_step = 0;  // µs
  std::uint32_t tick = 0;
  bool network_session = false;
};

// The reselect flag on success.
using TurretStep = std::expected<bool, TurretTaskBlock>;

// The turret program's graph on a gun turret.
bool graph_authenticates(const entity::Entity& entity);

TurretStep acquire(std::span<entity::Entity> entities, std::uint32_t turret_id, GunTurretTaskState& state,
                   world_fx::WorldFx& fx);

TurretStep tick_intro2_gun_turret_task(entity::EntityManager& manager, std::uint32_t turret_id,
                                       const TurretTaskContext& context, world_fx::WorldFx& fx,
                                       const GunTurretHost& host = el_turret_host());

}  // namespace qel_game::intro2_gun_turret
