#pragma once

// The entity weapons' family of the per-frame pass, and the lending of owners
// around the family ticks that need the scheduler's owner vector whole.
//
// During the pass the owners are out of the scheduler, in two lists: the
// current list (entities the walk has yet to come to) and the next list
// (successors of entities already walked). A tick that finds, replaces, parks
// or adds owners by entity id gets every owner lent back to the scheduler's
// vector first; afterwards each goes back to the next list when its entity
// has been walked, else to the current list.
//
// The weapon tick checks the weapon against its entity and its type, runs its
// scheduler prefix, visits its task slots through the weapon callback, flies
// it as a free projectile and commits its master motion. The weapon callback,
// the metadata checks, the guided-missile inputs, mine arming, the standard
// death, the level's wind and the post-task basis belong to other subsystems
// and are reached through `NativeWeaponServices`.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "qel_game/actors/actor_task_owner.hpp"
#include "qel_game/actors/common_mover/environment.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/scheduler/owners/native_entity_weapon_owner.hpp"
#include "qel_game/presentation/gameplay_notifications.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/scheduler/native_weapon_outcome.hpp"
#include "qel_game/scheduler/owner.hpp"
#include "qel_game/scheduler/family_table.hpp"

namespace qel_game::resource_cache {
class ResourceCache;
}
namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::static_damage {
class StaticDamageScheduler;
}

namespace qel_game::specialized_actor_task_production {
class SpecializedActorTaskScheduler;
class SpecializedActorTaskFamilyTable;
}

namespace qel_game::specialized_actor_task_production::native_weapons {

// The scheduler's owners as the weapons' pass lends them: a plain vector,
// borrowed from the scheduler's list for one call at a time (a borrow kept
// across the list's own operations walks owners the list has dropped).
using OwnerVector = std::vector<SpecializedActorTaskOwner>;

// Appends the current list, the next list and then `owner` to the
// scheduler's owner vector, in order; both lists are left empty.
void lend_owners(OwnerVector& owners, OwnerVector& current, OwnerVector& next, SpecializedActorTaskOwner owner);

// Takes every owner out of the scheduler's vector (leaving it empty) and puts
// each, in vector order, on the next list when its entity stands at or before
// `current_entity_id` in store order, else (later, gone, or the current
// entity itself gone) on the current list. Of entities sharing an id the last
// one counts. The owners of `dropped_entity_id`, when given, go nowhere.
void return_lent_owners(OwnerVector& owners, const entity::EntityManager& store, std::uint32_t current_entity_id,
                        OwnerVector& current, OwnerVector& next,
                        std::optional<std::uint32_t> dropped_entity_id = std::nullopt);

// Whether `return_lent_owners` would leave lent owners where they stand: the
// owners of `waiting` on the current list, those of `done` on the next, and
// none of them dropped.
bool lent_owners_sorted(const entity::EntityManager& store, std::uint32_t current_entity_id,
                        std::span<const std::uint32_t> waiting, std::span<const std::uint32_t> done,
                        std::optional<std::uint32_t> dropped_entity_id = std::nullopt);

// Where an entity stands, for a guided missile following it.
struct GuidedMissilePosition {
  std::uint32_t id = 0;
  std::uint32_t xy_raw = 0;  // raw x in bits 0-15, raw y in bits 16-31
  std::uint16_t z_raw = 0;
  friend constexpr bool operator==(const GuidedMissilePosition&, const GuidedMissilePosition&) = default;
};

// One body a guided missile may lock on.
struct GuidedMissileCandidate {
  std::uint32_t id = 0;
  std::uint32_t flags = 0;        // the candidate's capability word
  std::uint32_t state = 0x8000;   // its state bits 0xC000, which must read 0x8000
  std::uint32_t xy_raw = 0;       // raw x in bits 0-15, raw y in bits 16-31
  std::uint16_t z_raw = 0;
  bool excluded = false;          // freshly related to the missile
  friend constexpr bool operator==(const GuidedMissileCandidate&, const GuidedMissileCandidate&) = default;
};

// The candidates a guided missile can lock (not the missile itself, the word
// 0x8000, a flag of mask 9, not excluded) in list order: their ids, and their
// raw coordinates each in an array of its own, which the target search reads
// several at a time.
struct GuidedMissileLockable {
  std::span<const std::uint32_t> ids = {};
  std::span<const std::uint16_t> x = {};
  std::span<const std::uint16_t> y = {};
  std::span<const std::uint16_t> z = {};
};

// What a guided missile steers by, built before its tick. The lists are
// views of buffers the services keep from frame to frame; `lockable` is
// made from `candidates`.
struct GuidedMissileInputs {
  std::optional<std::uint32_t> target_id = std::nullopt;
  std::uint64_t target_position_raw = 0;
  std::span<const GuidedMissilePosition> positions = {};
  std::span<const GuidedMissileCandidate> candidates = {};
  GuidedMissileLockable lockable = {};
  std::uint32_t relation_age_us = 0;
};

// The inputs of the weapon callback for one task slot.
struct EntityWeaponCallback {
  entity::EntityManager& store;
  const resource_cache::ResourceCache& resource_cache;
  world_fx::WorldFx& world_fx;
  std::uint32_t entity_id = 0;
  actor_task_owner::ActorTaskSlot slot = actor_task_owner::ActorTaskSlot::Primary;
  actor_task_owner::ActorTaskId task_id = 0;
  EntityWeaponKind kind = EntityWeaponKind::Grenade;
  std::uint64_t position_raw = 0;
  std::uint64_t velocity_raw = 0;
  hover::HoverBasis body_basis;
  std::uint16_t model_extent = 0;
  std::uint32_t elapsed_micros = 0;
  std::uint32_t state_bits = 0;  // the state word masked with 0x8a9e1000
  entity::EntityWeaponRecord runtime;
  std::optional<GuidedMissileInputs> guided;
  std::uint64_t angle_words = 0;  // heading bits 0-15, pitch 16-31, roll 32-47
};

// What the callback asks of the tick after one slot.
struct EntityWeaponCallbackFlags {
  bool death_requested = false;
  bool arm_mine_requested = false;
  bool terminal = false;  // it detonated or expired and did its own terminal effects
  std::uint32_t effect_flags = 0;  // the effects it raised: 0x10 its trail, 0x20 a meteor's flames
};

// The world a weapon's standard death works in: the lent owner vector serves
// it as the scheduler (unless the pass has a player world, which then serves
// the terrain world).
struct Class49TerminalWorld {
  entity::EntityManager& store;
  const resource_cache::ResourceCache& resource_cache;
  world_fx::WorldFx& world_fx;
  gameplay_notifications::GameplayNotifications& notifications;
  std::uint32_t tick = 0;
  OwnerVector& owners;
  bool player_world = false;
  // What the death's own transaction works with: the scheduler that holds the
  // lent owners, its family table, the static damage and the player's world.
  SpecializedActorTaskScheduler* scheduler = nullptr;
  const SpecializedActorTaskFamilyTable* families = nullptr;
  static_damage::StaticDamageScheduler* static_damage = nullptr;
  std::optional<PassPlayerWorld> player = std::nullopt;
};

class NativeWeaponServices {
 public:
  virtual ~NativeWeaponServices() = default;

  // The owner still matches its live weapon: lease, runtime identity and the
  // three task slots.
  virtual bool owner_authenticates(const NativeEntityWeaponOwner& owner, const entity::EntityManager& store) const = 0;
  // The kind's metadata check of `row`: none when it is exactly the weapon's
  // record, else the check's block.
  virtual std::optional<EntityWeaponBlock> metadata_block(EntityWeaponKind kind,
                                                          const entity::EntityTypeRuntimeMetadata& row) const = 0;
  // The body physics flags of a weapon type; none when its metadata carries
  // no body physics record.
  virtual std::optional<std::uint32_t> body_physics_flags(const entity::EntityTypeRuntimeMetadata& row) const = 0;
  // The level's wind from its collision context, or the static text of what is missing.
  virtual std::expected<common_mover::environment::CommonWindDrag, std::string_view> level_wind_drag(
      const resource_cache::ResourceCache& cache) const = 0;
  // The same with the store, whose environment carries the wind of this frame.
  virtual std::expected<common_mover::environment::CommonWindDrag, std::string_view> level_wind_drag(
      const resource_cache::ResourceCache& cache, const entity::EntityManager&) const {
    return level_wind_drag(cache);
  }
  virtual std::expected<std::optional<GuidedMissileInputs>, EntityWeaponBlock> guided_missile_inputs(
      const entity::EntityManager& store, std::uint32_t entity_id) const = 0;

  // One slot of the weapon's flight; it visits the slot's task itself (the
  // tick finishes the visit). Adds to `trail_attempts`.
  virtual std::expected<void, NativeWeaponProductionBlock> tick_entity_weapon(EntityWeaponCallback& call,
                                                                              EntityWeaponCallbackFlags& flags,
                                                                              std::uint32_t& trail_attempts) = 0;
  // The weapon's exploding death.
  virtual std::optional<Class49TerminalBlock> run_class49_standard_death(Class49TerminalWorld& world,
                                                                         std::uint32_t entity_id) = 0;
  virtual std::expected<void, EntityWeaponBlock> arm_mine(entity::Entity& mine) = 0;
  // Rebuilds the body's basis from its heading and attitude words; clears its
  // physical-body-matrix flag.
  virtual void publish_post_task_body_basis(entity::Entity& body) = 0;
};

// What the pass hands the weapon tick.
struct NativeWeaponPassContext {
  entity::EntityManager& store;
  OwnerVector& current;
  OwnerVector& next;
  const resource_cache::ResourceCache& resource_cache;
  world_fx::WorldFx& world_fx;
  gameplay_notifications::GameplayNotifications& notifications;
  bool player_world = false;
  std::uint32_t frame_micros = 0;
  std::uint32_t tick = 0;
  NativeWeaponServices& services;
  // For the weapons' deaths; the pass gives them.
  const SpecializedActorTaskFamilyTable* families = nullptr;
  static_damage::StaticDamageScheduler* static_damage = nullptr;
  std::optional<PassPlayerWorld> player = std::nullopt;
};

// One tick of the weapon `owner` (taken out of the current list). Lends the
// owners around its work and returns them; a continuing owner reaches the
// next list that way. A blocked weapon's owner is parked.
NativeWeaponProductionOutcome tick_native_weapon_in_pass(SpecializedActorTaskScheduler& scheduler,
                                                         NativeEntityWeaponOwner owner,
                                                         NativeWeaponPassContext& context);

// The first weapon owner of `entity_id` in `owners` that matches its live
// weapon and whose tasks all stand outside their callbacks; a copy of it.
std::optional<NativeEntityWeaponOwner> native_weapon_owner(std::span<const SpecializedActorTaskOwner> owners,
                                                           const entity::EntityManager& store, std::uint32_t entity_id,
                                                           const NativeWeaponServices& services);

}  // namespace qel_game::specialized_actor_task_production::native_weapons
