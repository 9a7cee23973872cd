#pragma once

// The one narrow way to a family's own operations: for each family, an entry
// with its owner adoption, its tick, its completed-boundary test and its
// fork. A family without an entry adopts nothing, and nothing of it can be
// ticked. The table also names the people's
// lifecycle services that the type-9 owners are checked against, and the
// services of other subsystems that the custodies of outside changes consult.
//
// The shipped table holds the entries of the game's families. Every
// operation that reaches a family takes the table as its last argument,
// defaulting to the shipped one; tests hand in a table of families of their own.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/scheduler/owners/actor_lease.hpp"
#include "qel_game/world_fx/infection_listeners.hpp"
#include "qel_game/hits/radial_damage.hpp"
#include "qel_game/scheduler/capture_services.hpp"
#include "qel_game/scheduler/family.hpp"
#include "qel_game/scheduler/native_ground.hpp"
#include "qel_game/scheduler/opening_deaths.hpp"
#include "qel_game/scheduler/outcome.hpp"
#include "qel_game/scheduler/owner.hpp"
#include "qel_game/scheduler/pass_level.hpp"
#include "qel_game/scheduler/pass_world_operations.hpp"
#include "qel_game/scheduler/radial_readiness_services.hpp"
#include "qel_game/scheduler/type9_services.hpp"

namespace qel_game::world_fx {
struct WorldFx;
}
namespace qel_game::resource_cache {
class ResourceCache;
}
namespace qel_game::static_damage {
class StaticDamageScheduler;
}
namespace qel_game::gameplay_notifications {
struct GameplayNotifications;
}
namespace qel_game::player {
struct PlayerWorld;
}
namespace qel_formats::terrain {
struct TerrainGrid;
}
namespace qel_game::intro2_radial {
class Intro2RadialTaskCustody;
}
namespace qel_game::specialized_actor_task_production::native_weapons {
class NativeWeaponServices;
}
namespace qel_game::intro2_common_dying::world {
struct DyingFrameScratch;
}

namespace qel_game::specialized_actor_task_production {

class SpecializedActorTaskScheduler;
class Class0CallbackServices;
class OpeningDeathServices;

// A progression record the Main Base's tick returned, kept for the main loop.
struct PendingProgressionEvent {
  std::uint64_t value = 0;
  std::uint32_t word = 0;
  friend constexpr bool operator==(const PendingProgressionEvent&, const PendingProgressionEvent&) = default;
};

// The playing world's player as the pass hands it on: its two flags (the
// first: no extra lives left to lose) with the player world itself.
struct PassPlayerWorld {
  bool extra_lives_unavailable = false;
  bool second_flag = false;
  player::PlayerWorld* world = nullptr;
};

// Where a person's root tick posts the resource events it raises. The only
// event it may raise is the attract-attention receipt (kind 16, code 240);
// anything else stops the program.
class Type9ReceiptSink {
 public:
  virtual ~Type9ReceiptSink() = default;
  virtual void post(std::uint32_t kind, std::uint32_t code, std::uint32_t value) = 0;
};

// What the class-0 family's tick asks of the scheduler while it holds every
// owner: a radial damage (a megablast) or the death of one actor (a queen's
// death sweep). Success, or the static text of why it failed.
struct Class0RadialRequest {
  std::uint64_t centre_raw = 0;  // packed like Entity::position_raw
  radial_damage::RadialDamageTemplate parameters;
};
struct Class0DeathRequest {
  std::uint32_t entity_id = 0;
};
class Class0Callback {
 public:
  virtual ~Class0Callback() = default;
  virtual std::expected<void, std::string_view> radial(const Class0RadialRequest& request) = 0;
  virtual std::expected<void, std::string_view> death(const Class0DeathRequest& request) = 0;
};

// What the families' ticks work in, kept for the scheduler's world from
// frame to frame so that no tick builds it afresh; each part is made when a
// tick first asks for it. It holds nothing a tick reads before writing, so a
// copy starts empty.
class FamilyTickStorage {
 public:
  FamilyTickStorage() noexcept;
  FamilyTickStorage(const FamilyTickStorage&) noexcept;
  FamilyTickStorage& operator=(const FamilyTickStorage&) noexcept;
  FamilyTickStorage(FamilyTickStorage&&) noexcept;
  FamilyTickStorage& operator=(FamilyTickStorage&&) noexcept;
  ~FamilyTickStorage();

  // The common dying's frame storage.
  intro2_common_dying::world::DyingFrameScratch& dying_frame();

 private:
  std::unique_ptr<intro2_common_dying::world::DyingFrameScratch> dying_frame_;
};

// What the per-frame pass hands a family's tick. The pass fills what the
// family's row of the pass names and leaves the rest empty.
struct FamilyTickContext {
  std::uint32_t frame_micros = 0;
  std::uint32_t tick = 0;
  world_fx::WorldFx* world_fx = nullptr;
  const resource_cache::ResourceCache* resource_cache = nullptr;
  // The same cache, writable, for the one change a tick makes to it: a
  // portable radar's coverage on the level's terrain radar (absent where the
  // pass may not change it).
  resource_cache::ResourceCache* radar_cache = nullptr;
  static_damage::StaticDamageScheduler* static_damage = nullptr;
  gameplay_notifications::GameplayNotifications* notifications = nullptr;
  std::uint32_t step_micros = 0;
  const PassPlayerWorld* player_world = nullptr;
  bool quiet = false;
  bool birth_row_selector = false;
  const qel_formats::terrain::TerrainGrid* terrain = nullptr;  // the current level's
  std::optional<std::int16_t> sea_level_raw{};                 // stored with that terrain
  // The same terrain, for the class-0 sea-level steps that move its sea word
  // (absent where the pass may not change it).
  qel_formats::terrain::TerrainGrid* live_terrain = nullptr;
  // The pass's custody cursor, for the families that find or add owners of
  // other actors without the scheduler.
  intro2_radial::Intro2RadialTaskCustody* custody = nullptr;
  // The scheduler holding every owner, for the families that borrow it
  // (lending, and the class-0 actors of types 65 and 110).
  SpecializedActorTaskScheduler* scheduler = nullptr;
  Type9ReceiptSink* receipt_sink = nullptr;
  Class0Callback* class0_callback = nullptr;   // class-0 actors under custody only
  std::optional<std::uint32_t> world_style{};  // the factory family's world style
  bool level_abort_under_way = false;          // the Main Base's loss has begun the level abort
  // The road by which the ground families' infection reaches the level's
  // terrain (absent where the pass has no hive context).
  infection_listeners::InfectionWriter* infection_writer = nullptr;
  // The world's kept tick storage (absent: a tick works in storage of its own).
  FamilyTickStorage* storage = nullptr;
  // What the pass worked out of the level at its start (absent: each tick
  // looks it up).
  const PassLevel* level = nullptr;
};

// What a family's tick asks the pass to do besides keeping its successor;
// each family's row of the pass reads the fields it knows.
struct FamilyTickRequests {
  // Every tick builds one and most ask nothing: the provided constructor
  // keeps value-initialisation from clearing the whole record before the
  // members set themselves up.
  FamilyTickRequests() noexcept {}

  std::optional<OwnerRecord<SpecializedActorTaskFamily::Intro2CommonDying>> dying;
  std::optional<native_ground::NativeGroundTerminal> terminal;
  std::optional<SurfaceBubbleRequest> surface_bubble;
  std::optional<OwnerRecord<SpecializedActorTaskFamily::Type17CommonDying>> type17_dying;
  std::optional<OwnerRecord<SpecializedActorTaskFamily::Type47CommonDying>> replacement_dying;
  // A run-away person that turned to wandering: it continues as this owner.
  std::optional<SpecializedActorTaskOwner> wander_successor;
  // A person's root task published its class-14 surface lifecycle (the
  // root families), or the carried person's class-14 hand-over.
  std::optional<Class14ExplodingTaskLease> class14;
  std::vector<std::uint64_t> explosion_bundles;
  std::uint64_t particles_spawned = 0;
  std::uint64_t particles_not_spawned = 0;
  bool first_flag = false;
  bool second_flag = false;
  std::optional<PendingProgressionEvent> progression;
  std::optional<infection_listeners::InfectionCellWrite> infection_write;
  std::optional<ClosingSceneMove> closing_scene_move;
  std::optional<SpecializedActorTaskOwner> second_class0;
  std::optional<OwnerRecord<SpecializedActorTaskFamily::MainBaseType54SeaLevel>> sea_level_owner;
  std::optional<GeyserLiftRequest> geyser_lift;
  // A meteor's terminal tick: the death the pass completes.
  std::optional<Intro2MeteorDeathRequest> meteor_death;
};

// What a family's tick gives back: the owner to keep (none: the actor's owner
// is gone), the family's outcome and what it asks of the pass.
struct FamilyTickResult {
  std::optional<SpecializedActorTaskOwner> successor;
  SpecializedActorTaskProductionOutcome outcome;
  FamilyTickRequests requests{};
};

// A family's own owner as the table holds it, from an optional or expected
// owner record: none (a refused adoption, or a tick that gave its actor up)
// stays none.
template <SpecializedActorTaskFamily F, class MaybeOwner>
std::optional<SpecializedActorTaskOwner> held_owner(MaybeOwner&& owner) {
  if (!owner) return std::nullopt;
  return SpecializedActorTaskOwner::make<F>(OwnerRecord<F>(std::move(*owner)));
}
template <SpecializedActorTaskFamily F>
std::optional<SpecializedActorTaskOwner> held_owner(std::nullopt_t) {
  return std::nullopt;
}

// A family tick's answer from the owner the family's own tick handed back and
// the family's outcome.
template <SpecializedActorTaskFamily F, class MaybeOwner>
FamilyTickResult family_tick_result(MaybeOwner&& successor, FamilyResult<F> outcome) {
  return {held_owner<F>(std::forward<MaybeOwner>(successor)),
          SpecializedActorTaskProductionOutcome::make<F>(std::move(outcome))};
}

// What a person's family gives back for a particle hit at its completed
// boundary: the person's current task graph and the lease word it runs under.
struct CompletedNativeHit {
  OrdinaryType9CurrentTaskAuthority authority;
  std::uint64_t lease_word = 0;
};

// Where a person's selected owner stands when the Main-Base abort asks for
// it: whether the family lets the abort take it, and whether its task graph
// and its manager custody are still the initial ones the abort rebuilds the
// person from.
struct MainBaseAbortOwnerState {
  bool compatible = false;
  bool graph_present = true;
  bool initial_graph = true;
  bool custody_has_sidecar_index = true;
  bool initial_custody = true;
  friend constexpr bool operator==(const MainBaseAbortOwnerState&, const MainBaseAbortOwnerState&) = default;
};

class SpecializedActorTaskFamilyOperations {
 public:
  virtual ~SpecializedActorTaskFamilyOperations() = default;

  // The family this entry serves.
  virtual SpecializedActorTaskFamily family() const = 0;

  // The family's owner adoption: the owner it builds from the live entity
  // (`entity` is the store's entity of that id), or none when it refuses. It
  // only reads.
  virtual std::optional<SpecializedActorTaskOwner> adopt(const entity::EntityManager& store,
                                                         const entity::Entity& entity) const;
  // The owner adoption of a family built from a published task graph, from the
  // entity alone.
  virtual std::optional<SpecializedActorTaskOwner> adopt_published(const entity::Entity& entity) const;
  // For the families whose owner view the scheduler builds itself: whether the
  // entity is an authentic allocation of the family in the store.
  virtual bool manager_allocation_authenticates(const entity::EntityManager& store, const entity::Entity& entity) const;
  // Whether the entity record carries the family's own state (for families
  // that keep one in the entity); presence alone, nothing checked.
  virtual bool carries_state(const entity::Entity& entity) const;
  // The bit of the store's family word (`entity::family_bit`) that answers
  // `carries_state` for a stored entity, for a family whose state is one
  // family box; 0 when only `carries_state` tells.
  virtual std::uint32_t state_bit() const;

  // One tick of the owner, handed over: the tick may leave it moved from.
  virtual FamilyTickResult tick(entity::EntityManager& store, SpecializedActorTaskOwner&& owner,
                                FamilyTickContext& context) const = 0;
  // Whether the owner stands at its completed boundary: none of the actor's
  // tasks inside its callback, and the owner equal to what the family would
  // adopt again from the live entity.
  virtual bool completed_boundary(const SpecializedActorTaskOwner& owner, const entity::EntityManager& store) const = 0;
  // Whether the owner's tick needs the scheduler's owners lent back whole
  // (`entity`: the first of the store with the owner's id). By default not.
  virtual bool lends_owners(const entity::Entity& entity) const;
  // The owner's copy for a forked scheduler; by default a plain copy.
  virtual SpecializedActorTaskOwner fork(const SpecializedActorTaskOwner& owner) const;

  // A person's selected owner (moved in) handed over for a particle hit at its
  // completed boundary: the person's current task graph and lease word when
  // the family accepts; else the owner, handed back. By default it refuses.
  virtual std::expected<CompletedNativeHit, SpecializedActorTaskOwner> into_completed_native_hit(
      SpecializedActorTaskOwner owner, const entity::EntityManager& store) const;
  // The same asked of an owner that holds the authority a hit would hand
  // over, without taking it: the word into_completed_native_hit would give,
  // never read from the owner's own lease word, when it would accept the
  // owner with an authority equal to the one it holds; else none, and the
  // owner goes through into_completed_native_hit. By default none.
  virtual std::optional<std::uint64_t> standing_native_hit(const SpecializedActorTaskOwner& owner,
                                                           const entity::EntityManager& store) const;
  // The owner of an actor whose exploding death begins while its own owner
  // cannot be parked: the family's owner with its pending flag set, or none.
  // By default none.
  virtual std::optional<SpecializedActorTaskOwner> adopt_blocked_prefix(const entity::EntityManager& store,
                                                                        std::uint32_t entity_id) const;
  // A person's selected owner as the Main-Base abort sees it. By default the
  // family refuses the abort (its owners hold nothing beyond their initial
  // state).
  virtual MainBaseAbortOwnerState main_base_abort_state(const SpecializedActorTaskOwner& owner) const;
};

class SpecializedActorTaskFamilyTable {
 public:
  // No family entry; the shipped services.
  SpecializedActorTaskFamilyTable() = default;

  // The family's entry, or null when the table holds none for it.
  const SpecializedActorTaskFamilyOperations* find(SpecializedActorTaskFamily family) const {
    return entries_[family_index(family)];
  }
  // Puts `operations` in at its family, replacing what stood there. The
  // operations must outlive the table's use.
  void install(const SpecializedActorTaskFamilyOperations& operations) {
    entries_[family_index(operations.family())] = &operations;
    state_bits_[family_index(operations.family())] = operations.state_bit();
  }
  void remove(SpecializedActorTaskFamily family) {
    entries_[family_index(family)] = nullptr;
    state_bits_[family_index(family)] = 0;
  }
  // The installed entry's `state_bit` (0 without an entry).
  std::uint32_t state_bit(SpecializedActorTaskFamily family) const { return state_bits_[family_index(family)]; }

  const OrdinaryType9Services& type9() const;
  void set_type9(const OrdinaryType9Services& services) { type9_ = &services; }
  const RadialReadinessServices& radial_readiness() const;
  void set_radial_readiness(const RadialReadinessServices& services) { radial_readiness_ = &services; }
  const CaptureServices& capture() const;
  void set_capture(const CaptureServices& services) { capture_ = &services; }
  // The entity weapons' services; null until they are built, when the
  // weapons' owners wait.
  native_weapons::NativeWeaponServices* native_weapons() const { return native_weapons_; }
  void set_native_weapons(native_weapons::NativeWeaponServices& services) { native_weapons_ = &services; }
  // What the class-0 callback reaches outside the scheduler; null until it is
  // built, when class-0 ticks run without the callback.
  Class0CallbackServices* class0_callback() const { return class0_callback_; }
  void set_class0_callback(Class0CallbackServices& services) { class0_callback_ = &services; }
  // The opening level's type-47 dying conversion and meteor deaths; null in a
  // table that installs none (the shipped table installs common dying's).
  OpeningDeathServices* opening_deaths() const { return opening_deaths_; }
  void set_opening_deaths(OpeningDeathServices& services) { opening_deaths_ = &services; }

 private:
  std::array<const SpecializedActorTaskFamilyOperations*, SPECIALIZED_ACTOR_TASK_FAMILY_COUNT> entries_{};
  std::array<std::uint32_t, SPECIALIZED_ACTOR_TASK_FAMILY_COUNT> state_bits_{};
  const OrdinaryType9Services* type9_ = nullptr;
  const RadialReadinessServices* radial_readiness_ = nullptr;
  const CaptureServices* capture_ = nullptr;
  native_weapons::NativeWeaponServices* native_weapons_ = nullptr;
  Class0CallbackServices* class0_callback_ = nullptr;
  OpeningDeathServices* opening_deaths_ = nullptr;
};

// The families built so far, with the shipped people's services.
const SpecializedActorTaskFamilyTable& shipped_family_table();

}  // namespace qel_game::specialized_actor_task_production
