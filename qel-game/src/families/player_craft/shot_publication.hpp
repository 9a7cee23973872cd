#pragma once

// The player's shots leave the muzzles: once the craft has been drawn and
// its two muzzle points are known, every shot the weapon step queued this
// frame becomes an entity weapon, a particle projectile or the arming of the
// mind-control ray, placed where it would be after flying for its age.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "qel_game/families/player_craft/mind_control.hpp"
#include "qel_game/families/player_craft/player_shots.hpp"
#include "qel_game/scheduler/owners/native_entity_weapon_owner.hpp"
#include "qel_game/world_fx/combat_projectiles.hpp"

namespace qel_game::entity {
class EntityManager;
class LevelFamilyServices;
}
namespace qel_game::resource_cache {
class ResourceCache;
}
namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::shot_publication {

using RawPoint = std::array<std::int16_t, 3>;

// What the craft's draw found of its muzzles: a point per side when it has
// one, whether the draw was the player's own craft and whether an emitter
// lay outside the model.
struct MuzzleOrigins {
  std::array<std::optional<RawPoint>, 2> muzzles{};
  bool owned = false;
  bool boundary = false;
};

// Whether an owner may be registered for the weapon just born: the weapon
// family's own check of its owner against the live weapon.
class WeaponOwnerCheck {
 public:
  virtual ~WeaponOwnerCheck() = default;
  virtual bool authenticates(const NativeEntityWeaponOwner& owner, const entity::EntityManager& store) const = 0;
};

// The scheduler's own check.
class SchedulerWeaponOwners final : public WeaponOwnerCheck {
 public:
  bool authenticates(const NativeEntityWeaponOwner& owner, const entity::EntityManager& store) const override;
};

struct ShotPublicationWorld {
  entity::EntityManager& store;
  resource_cache::ResourceCache& cache;
  world_fx::WorldFx& fx;
  possession_ray::OwnedMindControlLock& lock;
  bool& warning_latch;  // set by the first suppressed launch; the drawing clears it
  const WeaponOwnerCheck& owners;
  std::uint32_t tick = 0;
  bool verbose = false;
  entity::LevelFamilyServices* families = nullptr;  // none: the shipped services
};

// The speed a shot of `kind` leaves with; a particle shot's own otherwise.
std::int32_t launch_speed(const player_shots::PendingPlayerShot& shot);

// Where a shot stands after flying for its age from `origin`, with the
// craft's own motion in that time taken back out.
RawPoint advanced_origin(const RawPoint& origin, const player_shots::PendingPlayerShot& shot, std::int32_t speed,
                         const std::array<std::int16_t, 3>& craft_velocity);

// The shot's starting velocity: forward-only shots keep at least their
// launch speed along the direction, the others add it to the craft's.
std::array<std::int16_t, 3> launch_velocity(const player_shots::PendingPlayerShot& shot, std::int32_t speed,
                                            const std::array<std::int16_t, 3>& craft_velocity);

// The class an under-water particle shot of `program` is launched as: its
// under-water form, none when the program has none or names a class past the
// particle table.
std::optional<std::uint8_t> underwater_class(const world_fx::CombatProjectileProgram& program);

// Launches and drains the whole queue.
void publish_player_shots(ShotPublicationWorld& world, std::vector<player_shots::PendingPlayerShot>& queue,
                          const MuzzleOrigins& origins);

}  // namespace qel_game::shot_publication
