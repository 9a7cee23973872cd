#pragma once

// An entity weapon meeting the world in a frame: the terrain and the sea
// first, then the static objects. A weapon that touches the terrain is pushed
// out along the contact normal and loses its speed into the surface (it
// stops, it does not rebound); a rocket or a guided missile explodes there;
// the blow raises dust and hurts the weapon by the square of the speed it
// lost. A weapon that enters the sea hard raises an exploding ring and
// halves its fall. Broken conditions are errors that name them and say
// whether the weapon was already changed; such a weapon's owner is parked.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/craft/native_entity_weapons.hpp"
#include "qel_game/families/common/death_continuations.hpp"
#include "qel_game/families/common/flying_surface_contact.hpp"
#include "qel_game/families/common/native_actor_capture.hpp"
#include "qel_game/families/common/native_ground_actor/contact/contact.hpp"
#include "qel_game/families/player_craft/static_contact.hpp"
#include "qel_game/world_fx/static_damage.hpp"
#include "qel_game/scheduler/owners/native_entity_weapon_owner.hpp"

namespace qel_game::native_entity_weapons::contact {

// A terrain contact: its depth, its normal (three Q12 components) and its position.
struct TerrainContact {
  std::int32_t depth = 0;
  std::array<std::int16_t, 3> normal{};
  std::array<std::int32_t, 3> position{};
};

struct GrenadeTerrainContactPlan {
  std::array<std::int32_t, 3> position{};
  std::array<std::int16_t, 3> velocity{};
  bool contact = false;          // the weapon was moving into the surface
  std::int32_t impact_speed = 0; // its speed into the surface
  std::int64_t strength = 0;     // 2 × the impact speed − 1
  friend constexpr bool operator==(const GrenadeTerrainContactPlan&, const GrenadeTerrainContactPlan&) = default;
};

// The weapon's velocity along the normal ends at about −1 raw when it was
// moving into the surface, and is left alone otherwise; its position is the
// contact's, pushed out along the normal by the depth.
GrenadeTerrainContactPlan plan_grenade_terrain_contact(const TerrainContact& contact,
                                                       const std::array<std::int16_t, 3>& velocity);

// A hard entry into the water: a fall faster than 1000 raw.
inline constexpr std::int16_t HARD_ENTRY_SPEED = -1000;
inline constexpr std::int16_t STRONG_RING_SPEED = -1750;
inline constexpr std::uint16_t HARD_ENTRY_SOUND = 17;

struct HardWaterEntry {
  std::uint8_t ring_strength = 0;  // the exploding ring raised at the surface: 1, or 2 past 1750
  std::int16_t vertical_velocity = 0;  // halved
  friend constexpr bool operator==(const HardWaterEntry&, const HardWaterEntry&) = default;
};

// The response of a water entry at `vertical_velocity`; none when it is not hard.
std::optional<HardWaterEntry> plan_hard_water_entry(std::int16_t vertical_velocity);

// The impact of a change of velocity on a body of `mass`: the squared speed
// lost (each axis kept to 16 bits), over 128, times the mass; wide, and held
// at the 32-bit word's top.
std::uint32_t impact_of(const std::array<std::int16_t, 3>& before, const std::array<std::int16_t, 3>& after,
                        std::uint16_t mass);
// An impact below this does no damage; above, the damage is the impact over 1024.
inline constexpr std::uint32_t DAMAGING_IMPACT = 1024;

// What the contacts ask of the weapon's family; the shipped answers are the
// family's own checks.
class WeaponContactChecks {
 public:
  virtual ~WeaponContactChecks() = default;
  virtual bool owner_authenticates(const NativeEntityWeaponOwner& owner, const entity::EntityManager& store) const;
  virtual bool metadata_authenticates(EntityWeaponKind kind, const entity::EntityTypeRuntimeMetadata& row) const;
  // Whether the weapon's explosion has begun: its finished terminal hit,
  // with its allocation still its own.
  virtual bool explosion_begun(const entity::EntityManager& store, std::uint32_t id) const;
  // The scheduler's owner of the weapon `id` that its contacts may run for.
  virtual std::optional<NativeEntityWeaponOwner> scheduler_owner(
      std::span<const specialized_actor_task_production::SpecializedActorTaskOwner> owners,
      const entity::EntityManager& store, std::uint32_t id) const;
};
const WeaponContactChecks& shipped_weapon_contact_checks();

// The routine the weapon's behaviour shows (0x4C74F8 without an active
// style); none without a context.
std::optional<std::uint32_t> weapon_style(const entity::Entity& e);
// Whether it shows the live routine of `kind`.
bool shows_live_style(const entity::Entity& e, EntityWeaponKind kind);
// Whether its task slots are the owner's.
bool tasks_match(const entity::Entity& e, const NativeEntityWeaponOwner& owner);
// The weapon takes `damage` on channel 1 from `source_type` / `source_id`;
// a lethal blow sets off its explosion in the re-borrowed world. The damage
// dealt, or the failed phase (`Damage(Health)`).
std::expected<std::int32_t, std::string> damage_weapon(entity::EntityManager& store, world_fx::WorldFx& fx,
                                                       death_continuations::DeathPublishers& publishers,
                                                       std::uint32_t weapon_id, std::int32_t damage,
                                                       std::uint32_t source_type, std::uint32_t source_id);
// A condition's block text: `Runtime("text")`.
std::string runtime_reason(std::string_view text);

struct EntityWeaponContactError {
  std::string reason;             // `Runtime("surface contact state")`, `Damage(Health)`, ...
  bool committed_prefix = false;  // the weapon had already been changed
  std::string debug() const;
  friend bool operator==(const EntityWeaponContactError&, const EntityWeaponContactError&) = default;
};

struct EntityWeaponSurfaceOutcome {
  bool eligible = false;  // false: Ineligible, nothing looked at past the gate
  flying_surface_contact::SurfaceApplied applied{};
  bool exploded = false;  // a rocket or guided missile set off by the ground
  // Whether anything happened that a verbose run tells.
  bool eventful() const { return applied.solid_contact || applied.water_entry || exploded; }
  std::string debug() const;
};
using EntityWeaponSurfaceResult = std::expected<EntityWeaponSurfaceOutcome, EntityWeaponContactError>;

// The weapon's terrain and water contacts. `request` is its scheduler owner.
EntityWeaponSurfaceResult resolve_entity_weapon_surface_contact(
    flying_surface_contact::SurfaceContactWorld& world, const NativeEntityWeaponOwner& request,
    const WeaponContactChecks& checks = shipped_weapon_contact_checks());

namespace static_objects {
// What the static contact (`static_objects.hpp`) works on: the static
// contacts' world (the store, the cache whose objects burn, the effects, the
// static damage and the scheduler) and the deaths the explosion and the
// damage hand on.
struct WeaponStaticWorld {
  native_ground_actor::contact::NativeContactWorld& world;
  death_continuations::DeathPublishers& publishers;
};

struct EntityWeaponStaticOutcome {
  enum class Kind : std::uint8_t { Ineligible, Miss, Applied };
  Kind kind = Kind::Ineligible;
  // Applied:
  static_contact::StaticModelContact contact{};
  std::array<std::int16_t, 3> position_before_raw{}, position_after_raw{};
  std::array<std::int16_t, 3> velocity_before_raw{}, velocity_after_raw{};
  std::uint32_t impact_raw = 0;
  bool exploded = false;  // set off by this contact
  std::optional<static_damage::StaticDamageOutcome> static_damage{};
  std::int32_t actor_damage = 0;  // the weapon's own
  std::string debug() const;
};
using EntityWeaponStaticResult = std::expected<EntityWeaponStaticOutcome, EntityWeaponContactError>;

}  // namespace static_objects

// What the weapon's actor contacts work on: the pair contacts' world and the
// player's side of them (none: pairs with the craft are not resolved).
struct WeaponPairWorld {
  native_actor_capture::NativeCaptorPairContext& context;
  player_active_contact::PlayerPairWorld* playing = nullptr;
  std::uint8_t player_mode = 2;
};

struct EntityWeaponContactOutcome {
  bool eligible = false;
  EntityWeaponSurfaceOutcome surface{};
  static_objects::EntityWeaponStaticOutcome statics{};
  // The actor contacts; none when they were not run.
  std::optional<native_actor_capture::NativeCaptorPairOutcome> active_pairs{};
  bool eventful() const {
    return eligible &&
           (surface.eventful() || statics.kind == static_objects::EntityWeaponStaticOutcome::Kind::Applied ||
            (active_pairs && (active_pairs->kind == native_actor_capture::NativeCaptorPairOutcome::Kind::Blocked ||
                              !active_pairs->visits.empty())));
  }
  std::string debug() const;
};
using EntityWeaponContactResult = std::expected<EntityWeaponContactOutcome, EntityWeaponContactError>;

// One weapon's contacts of the frame: its pair body's gate, its owner, the
// surface contact, the static contact (none without `statics`), then the
// active contacts of its pair body with the entities after it (none without
// `pairs`). An error after the weapon changed, and any error of the static
// contact, parks its contact prefix with the scheduler; the actor contacts'
// own block is part of the outcome, as the pair pass reports it.
EntityWeaponContactResult resolve_entity_weapon_contacts(
    flying_surface_contact::SurfaceContactWorld& world, static_objects::WeaponStaticWorld* statics,
    const NativeEntityWeaponOwner& request, const WeaponContactChecks& checks = shipped_weapon_contact_checks(),
    const WeaponPairWorld* pairs = nullptr);

}  // namespace qel_game::native_entity_weapons::contact
