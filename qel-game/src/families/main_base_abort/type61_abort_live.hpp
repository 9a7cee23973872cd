#pragma once

// The abort deaths of the exploding ring (type 60) and of the power-up
// (type 61). The ring is silenced and removed; the power-up explodes, hurts
// what stands about it, leaves a ring behind and is removed. Each runs its
// checks first, in order, and a refusal changes nothing.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/families/main_base_abort/main_base_type54_abort.hpp"
#include "qel_game/population/family_services.hpp"
#include "qel_game/scheduler/owners/type60_exploding_ring_production_owner.hpp"

namespace qel_game::world_fx {
struct WorldFx;
}
namespace qel_game::entity {
class EntityManager;
}
namespace qel_game::resource_cache {
class ResourceCache;
}
namespace qel_game::player_hit {
struct PlayerHullState;
}
namespace qel_game::main_base_abort_production {
class MainBaseAbortWorldEffects;
}

namespace qel_game::type61_abort_live {

using main_base_type54_abort::AbortSuccessor;

// The route the ring's and the power-up's abort deaths start from: 0 leaving
// the world, 2 a gate, 4 a bit of the route pair unmarked, 3 one set; none
// when the actor may go on.
std::optional<std::uint64_t> off_route(const entity::Entity& e);

// --- the exploding ring -------------------------------------------------------------

// Why a ring's abort death refuses, in the order of the values.
enum class Type60RingDeathRefusalKind : std::uint8_t {
  EntityMissing,
  ActorLeaseMismatch,               // value: the store's lease of the actor
  NotOrdinaryRoute,                 // value: 0 leaving the world, 2 a gate, 4 a route bit unmarked, 3 one set
  UnsupportedEntityType,            // value: the type
  ConstructionProvenanceMismatch,
  TypeMetadataUnavailable,
  TypeMetadataMismatch,
  LiveModelMismatch,
  ConstructorStateMismatch,
  CurrentBehaviorContextMismatch,
  InitializerTaskStateMismatch,
  SchedulerOwnerUnexpected,
  SchedulerOwnerMissing,
  SchedulerOwnerTaskLeaseMismatch,  // value: the actor's primary task id
  SchedulerOwnerSequenceMismatch,   // value: the task's sequence (the lease's is `expected`)
  PresentationStateMismatch,
  RemoteOwnershipUnresolved,
  DyingStateUnresolved,
  DeferredDestroyStateUnresolved,
  DeferredDestroyAlreadyPending,
  DeferredDestroyAlreadyQueued,
};
std::string_view name(Type60RingDeathRefusalKind kind);

struct Type60RingDeathRefusal {
  Type60RingDeathRefusalKind kind = Type60RingDeathRefusalKind::EntityMissing;
  std::uint64_t value = 0;
  std::uint64_t expected = 0;
  friend constexpr bool operator==(const Type60RingDeathRefusal&, const Type60RingDeathRefusal&) = default;
};
std::string debug_text(const Type60RingDeathRefusal& refusal);

// Kind 0: already dead; 1: already dying; 2: dying now, with whether the
// ring ran detached from its task, its task word, its handle and (not
// detached) its primary task.
struct Type60RingDeathRecord {
  std::uint8_t kind = 0;
  std::uint32_t entity_id = 0;
  std::uint32_t entity_type = 60;
  bool detached = false;
  std::uint16_t ring_word = 0;
  std::uint64_t handle = 0;
  std::optional<std::uint64_t> task_id{};
  friend constexpr bool operator==(const Type60RingDeathRecord&, const Type60RingDeathRecord&) = default;
};

struct Type60RingDeathOutcome {
  Type60RingDeathRecord record;
  AbortSuccessor successor;
  friend constexpr bool operator==(const Type60RingDeathOutcome&, const Type60RingDeathOutcome&) = default;
};

// Whether `context` is the ring's own: the Exploding Ring program (class 48)
// as a fresh ring carries it.
bool type60_named_context_matches(const entity_behavior::BehaviorContextRuntime& context);

// The context a ring dies into: "Die Quietly" (class 2), keeping the current
// context's words; a ring without a context takes the type defaults. None
// when the catalogue's class-2 program is not "Die Quietly".
std::optional<entity_behavior::BehaviorContextRuntime> type60_quiet_death_context(
    const std::optional<entity_behavior::BehaviorContextRuntime>& current);

// The ring `id` under `handle`, silenced: health 0, dying, the quiet
// context, no tasks, its ring gone from the world effects and its removal
// queued. `lease` is the ring's scheduler owner when the abort took one.
std::expected<Type60RingDeathOutcome, Type60RingDeathRefusal> apply_main_base_abort_type60_ring_death(
    entity::EntityManager& store, std::uint64_t handle, std::uint32_t id,
    const std::optional<Type60ExplodingRingProductionOwner>& lease, world_fx::WorldFx& fx,
    entity::LevelFamilyServices& families = entity::shipped_family_services());

Type60RingDeathOutcome finish_type60_ring_death(const entity::EntityManager& store,
                                                const Type60RingDeathRecord& record);

// --- the power-up -------------------------------------------------------------------

// Where a power-up came from, as its abort death checks it: one of the first
// world's three authored power-ups (spawn kinds 32 to 34), each with the
// model it wears, its origin word, the state it was built with, its place
// and the model word of its blast; or a factory's pickup, with the birth its
// factory recorded on it (`captured`; spawn kind 0).
struct Type61ConstructionOrigin {
  std::uint64_t spawn_kind = 0;
  std::uint16_t slot_model = 0;
  std::uint16_t origin_word = 0;
  std::uint32_t state_word = 0;
  std::array<std::uint16_t, 3> position{};  // raw x, y, z
  std::uint16_t model_word = 0;
  std::optional<entity::FactoryPickupOrigin> captured{};
  friend constexpr bool operator==(const Type61ConstructionOrigin&, const Type61ConstructionOrigin&) = default;
};

// The origin of `e`: its spawn's row for spawn kinds 32, 33 and 34; else the
// factory birth it carries (wearing model 82, blasting with model word 128);
// none otherwise.
std::optional<Type61ConstructionOrigin> main_base_type61_construction_origin(const entity::Entity& e);

// Whether the factory that bore a power-up still stands to own it: the only
// entity of its id, a live factory (type 66, 82 or 125) whose production
// runs under the allocation the pickup was born from.
bool power_up_factory_stands(const entity::EntityManager& store, const entity::FactoryPickupOrigin& origin);

// A factory's pickup whose birth still holds as the abort's visit count
// reads it: born a power-up, linked to its factory, under a named allocation
// and state, and that factory still stands.
bool factory_born_power_up_holds(const entity::EntityManager& store, const entity::Entity& e);

// The power-up's death context: `context` must be the power-up program's
// (class 23, its frame and pair-contact routines, no other routine); then
// the program's audited type default, keeping the context's words.
std::optional<entity_behavior::BehaviorContextRuntime> authenticate_type61_death_context(
    const entity_behavior::BehaviorContextRuntime& context);

// What the abort asks of a power-up's death: the sea level it expects (tag
// odd: present), the owner it dies for, the model word of its blast and the
// network-session byte (which must be 0).
struct Type61DeathRequest {
  std::uint16_t sea_tag = 1;
  std::int16_t sea_level = 0;
  std::uint32_t owner_id = 0;
  std::uint32_t owner_type = 0;
  std::uint16_t model_word = 0;
  std::uint8_t session = 0;
  friend constexpr bool operator==(const Type61DeathRequest&, const Type61DeathRequest&) = default;
};

struct MainBaseType61LogicalOwner {
  std::uint32_t entity_id = 0;
  std::uint32_t entity_type = 0;
  friend constexpr bool operator==(const MainBaseType61LogicalOwner&, const MainBaseType61LogicalOwner&) = default;
};

// Why a power-up's abort death refuses, in the order of the values; nothing
// changed. `RingTypeMetadataUnavailable` is never produced.
enum class Type61DeathRefusalKind : std::uint8_t {
  EntityMissing,
  ActorLeaseMismatch,  // value: the store's lease of the actor
  NotOrdinaryRoute,    // value: 0 leaving the world, 2 a gate, 4 a route bit unmarked, 3 one set
  NotFreshNewGameFirstWorld,
  UnsupportedEntityType,  // value: the type
  UnauthenticatedSpawn,   // value: the spawn kind
  CapturedSpawnStateMismatch,
  FactoryBirthProvenanceMismatch,
  TypeMetadataUnavailable,
  TypeMetadataMismatch,
  RingTypeMetadataUnavailable,
  RingTypeMetadataMismatch,
  ActiveModelMismatch,
  InitialBehaviorMismatch,
  CurrentBehaviorContextAbsent,
  CurrentBehaviorContextMismatch,
  UnexpectedPublishedTask,
  ConstructorSoundAttachmentStateMismatch,
  LogicalOwnerUnresolved,
  LogicalOwnerUnavailable,
  LogicalOwnerMismatch,  // value: the owner (id << 32 | type); expected: the request's
  SeaLevelMismatch,      // value: the level's sea level; expected: the request's tag << 16 | level
  RemoteOwnershipUnresolved,
  DyingStateUnresolved,
  NetworkSessionUnsupported,
  StaticRadialDamagePreflightUnresolved,
  DynamicRadialDamagePreflightUnresolved,
  DeferredDestroyCustody,
  DeferredDestroyOwnerUnsupported,
};
std::string_view name(Type61DeathRefusalKind kind);

struct Type61DeathRefusal {
  Type61DeathRefusalKind kind = Type61DeathRefusalKind::EntityMissing;
  std::uint64_t value = 0;
  std::uint64_t expected = 0;
  friend constexpr bool operator==(const Type61DeathRefusal&, const Type61DeathRefusal&) = default;
};
std::string debug_text(const Type61DeathRefusal& refusal);

// Kind 2: already dead; 3: already dying; 4: dying now, with the request,
// the owner, the ring it left (none when the store could not build one),
// the number of live actors the blast reached and the sound it took.
struct Type61DeathRecord {
  std::uint8_t kind = 2;
  std::uint32_t entity_id = 0;
  std::uint32_t entity_type = 61;
  Type61DeathRequest request{};
  MainBaseType61LogicalOwner owner{};
  std::optional<std::uint32_t> ring_id{};
  std::size_t dynamic_targets = 0;
  std::uint16_t sound = 0;
  friend constexpr bool operator==(const Type61DeathRecord&, const Type61DeathRecord&) = default;
};

struct Type61DeathOutcome {
  Type61DeathRecord record;
  AbortSuccessor successor;
  friend constexpr bool operator==(const Type61DeathOutcome&, const Type61DeathOutcome&) = default;
};

// The power-up `id` under `handle` explodes: its checks in order, then its
// blast on the live actors and the static objects about it, its explosion,
// the bursts of the hives it killed, a ring left behind and its removal.
std::expected<Type61DeathOutcome, Type61DeathRefusal> apply_main_base_abort_type61_death_with_allocator(
    entity::EntityManager& store, std::uint64_t handle, std::uint32_t id, const Type61DeathRequest& request,
    const resource_cache::ResourceCache& cache, world_fx::WorldFx& fx,
    main_base_abort_production::MainBaseAbortWorldEffects& effects, player_hit::PlayerHullState& hull,
    entity::LevelFamilyServices& families = entity::shipped_family_services());

Type61DeathOutcome finish_type61_death(const entity::EntityManager& store, const Type61DeathRecord& record);

}  // namespace qel_game::type61_abort_live
