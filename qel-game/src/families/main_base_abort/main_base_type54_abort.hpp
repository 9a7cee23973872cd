#pragma once

// The class-0 hosts as the Main-Base abort and the class-0 actors know them:
// the fixed host row of each host type, the match of a type's metadata with
// its row, and the sea-level step of a Change Sea Level task.
//
// Where a host row's items live in a type's metadata:
//
//   behaviour choices            `initializer->behavior_choices`
//   default environment profile  `initializer->state_policy`
//   profile word a               `raw_record_at_0xa4.raw_dword_at_0xa4`
//   second class                 `raw_dword_at_0xa8`
//   model ids, base mass         `model_slots`, `mass`
//   profile word b, option c     `raw_record_at_0x72` (its word at 0x72, its
//                                dword at 0x74; the record known: c present)
//   profile flag d, tag,         `raw_word_at_0x80`, `0x82`, `0x84`, `0x90`,
//   sound attachment, flag e, f  `0x92` (a word of 0 is known absent)
//   profile word g               `raw_word_at_0xa2`
//   profile words h and i        `initializer->raw_dword_at_0xc8`, `0xcc`

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "qel_game/actors/entity_collision_state.hpp"

namespace qel_game::entity {
class EntityManager;
}
namespace qel_game::world_fx {
struct WorldFx;
}
namespace qel_game::resource_cache {
class ResourceCache;
}
namespace qel_game::specialized_actor_task_production {
class SpecializedActorTaskFamilyOperations;
}

namespace qel_game::main_base_type54_abort {

// Thirteen words per host type: w0 the profile tag (present flag in the low
// half, value in the high half), w1 the type, w6 the living class, w7 the
// second class, w11 base mass (high) and model (low), w12 the topology flag.
using Class0HostRow = std::array<std::uint32_t, 13>;

// Whether `entity_type` is a host type, and then its living class (word 6).
std::optional<std::uint32_t> class0_host_living_class(std::uint32_t entity_type);

// The type's host row when its metadata matches it; none otherwise and for
// every type without a row.
std::optional<Class0HostRow> class0_host_row_metadata(std::uint32_t entity_type,
                                                      const entity_collision_state::EntityTypeRuntimeMetadata& metadata);

// The row itself, whatever the metadata (none for a type without one).
std::optional<Class0HostRow> class0_host_row(std::uint32_t entity_type);

// Word positions of a host row.
inline constexpr std::size_t HOST_LIVING_CLASS = 6;
inline constexpr std::size_t HOST_SECOND_CLASS = 7;

// --- the death of a sea-level host --------------------------------------------

// Why the death refuses, in the order of the values; nothing changed.
enum class Type54AbortRefusalKind : std::uint8_t {
  EntityMissing,
  ActorLeaseMismatch,
  NotOrdinaryRoute,
  NotFreshNewGameFirstWorld,
  NativeConstructorReceiptMismatch,
  PendingNativePrefix,
  UnsupportedEntityType,
  UnauthenticatedSpawn,
  TypeMetadataUnavailable,
  TypeMetadataMismatch,
  ActiveModelMismatch,
  InitialBehaviorMismatch,
  CurrentBehaviorContextAbsent,
  CurrentBehaviorContextMismatch,
  UnexpectedPublishedTask,
  RemoteOwnershipUnresolved,
  DyingStateUnresolved,
  ActiveModelExtentMismatch,
  SeaDeltaSourceUnsupported,
  NetworkSessionUnsupported,
  DeferredDestroyStateUnresolved,
  DeferredDestroyAlreadyPending,
  DeferredDestroyAlreadyQueued,
  Type85WorldUnavailable,
};

struct Type54AbortRefusal {
  Type54AbortRefusalKind kind = Type54AbortRefusalKind::EntityMissing;
  std::uint64_t value = 0;  // what the refusal carries: the type, the extent, the spawn
  friend constexpr bool operator==(const Type54AbortRefusal&, const Type54AbortRefusal&) = default;
};

// Kind 0: already dead; 1: already dying (both with id and type); 2: dying
// now, with its sea delta, handle and the new Primary task.
struct Type54DeathRecord {
  std::uint8_t kind = 0;
  std::uint32_t entity_id = 0;
  std::uint32_t entity_type = 0;
  std::int32_t sea_delta = 0;
  std::uint64_t handle = 0;
  std::uint64_t task_id = 0;
  friend constexpr bool operator==(const Type54DeathRecord&, const Type54DeathRecord&) = default;
};

// The sweep's next actor after a death, in store order.
enum class AbortSuccessorKind : std::uint8_t { SuccessorCandidate, SuccessorNotCandidate, NoSuccessor, ActorMissing };
struct AbortSuccessor {
  AbortSuccessorKind kind = AbortSuccessorKind::ActorMissing;
  std::uint32_t state_bits = 0;  // a candidate's state-word bits of 0x10001000
  std::uint64_t handle = 0;
  std::uint32_t entity_id = 0;
  std::uint32_t entity_type = 0;
  std::uint32_t instance_flags = 0;
  friend constexpr bool operator==(const AbortSuccessor&, const AbortSuccessor&) = default;
};

struct Type54AbortOutcome {
  Type54DeathRecord record;
  AbortSuccessor successor;
  friend constexpr bool operator==(const Type54AbortOutcome&, const Type54AbortOutcome&) = default;
};

// The entity after `id` in store order.
AbortSuccessor main_base_abort_successor_after_callback(const entity::EntityManager& store, std::uint32_t id);
// The death's record with its successor.
Type54AbortOutcome finish_main_base_abort_type54_death(const entity::EntityManager& store, std::uint32_t id,
                                                       const Type54DeathRecord& record);

// Turns the sea-level controller or a class-0 host (types 50, 54, 72, 85)
// into a sea-level changer: dying, a burst (a type-85 host's ripple and
// meteors instead) and a Change Sea Level task with its delta. `sea_word`
// is the level's fine sea word; `extent` the active model's.
std::expected<Type54AbortOutcome, Type54AbortRefusal> apply_main_base_abort_type54_death_with_allocator(
    entity::EntityManager& store, std::uint64_t handle, std::uint32_t id, std::int32_t sea_word, std::int32_t extent,
    world_fx::WorldFx& fx, const resource_cache::ResourceCache* cache, std::uint32_t meteor_word);

// --- the sea-level owner --------------------------------------------------------

// Why a sea-level tick did nothing, by code. Codes 5 and 8 keep the owner for
// the next frame; every other drops it.
enum class MainBaseType54SeaLevelTickBlockKind : std::uint8_t {
  EntityMissing = 0,
  ActorLeaseMismatch = 1,  // expected: the owner's lease, actual: the live one
  PrimaryTaskMissingOrReplaced = 2,
  WrongTaskFamily = 3,
  ReceiptSequenceMismatch = 4,  // expected: the owner's sequence, actual: the task's
  DeferredDestroyStateUnresolved = 5,
  DeferredDestroyAlreadyPending = 6,
  DeferredDestroyAlreadyQueued = 7,
  TaskVisitUnavailable = 8,
};

struct MainBaseType54SeaLevelTickBlock {
  MainBaseType54SeaLevelTickBlockKind kind = MainBaseType54SeaLevelTickBlockKind::EntityMissing;
  std::uint64_t expected = 0;
  std::uint64_t actual = 0;
  bool keeps_owner() const {
    return kind == MainBaseType54SeaLevelTickBlockKind::DeferredDestroyStateUnresolved ||
           kind == MainBaseType54SeaLevelTickBlockKind::TaskVisitUnavailable;
  }
  friend constexpr bool operator==(const MainBaseType54SeaLevelTickBlock&,
                                   const MainBaseType54SeaLevelTickBlock&) = default;
};
// "ReceiptSequenceMismatch { expected: 3, actual: 4 }" and the like.
std::string debug_text(const MainBaseType54SeaLevelTickBlock& block);

// Advanced: the owner carries the task's new sequence, `remaining` is the
// delta still to go. Completed: the actor is queued for destruction, the
// owner ends. Blocked: `block` says why.
struct MainBaseType54SeaLevelTick {
  enum class Kind : std::uint8_t { Advanced, Completed, Blocked };
  Kind kind = Kind::Blocked;
  std::uint32_t entity_id = 0;
  std::uint32_t elapsed_ms = 0;
  std::int32_t remaining = 0;
  std::int32_t sea_level = 0;  // Completed: the live sea level after the step
  MainBaseType54SeaLevelTickBlock block{};
  friend constexpr bool operator==(const MainBaseType54SeaLevelTick&, const MainBaseType54SeaLevelTick&) = default;
};

// What a sea-level tick holds the changer to: the actor lease
// ((allocation generation << 32) | id), the id, its Change Sea Level task in
// the Primary slot and the receipt sequence the task must be at.
struct MainBaseType54SeaLevelOwnerState {
  std::uint64_t frame_token = 0;
  std::uint32_t entity_id = 0;
  std::uint64_t task_id = 0;
  std::uint64_t next_tick_sequence = 1;
  friend constexpr bool operator==(const MainBaseType54SeaLevelOwnerState&,
                                   const MainBaseType54SeaLevelOwnerState&) = default;
};

// The state of the changer `id` as it stands now: its lease, its Primary
// task and that task's sequence; none without a Change Sea Level task there.
std::optional<MainBaseType54SeaLevelOwnerState> sea_level_owner_state(const entity::EntityManager& store,
                                                                      std::uint32_t id);

// One frame of a sea-level changer: its Change Sea Level task moves the live
// sea level (`live_sea_level`) a step toward its target; once the delta is
// used up the actor is marked and queued for deferred destruction. `owner`
// takes the new sequence of an advanced tick.
MainBaseType54SeaLevelTick tick_main_base_type54_sea_level_owner(entity::EntityManager& store,
                                                                 MainBaseType54SeaLevelOwnerState& owner,
                                                                 std::int32_t& live_sea_level,
                                                                 std::uint32_t frame_micros);

// The family's entry in the scheduler's table: each frame it holds a
// changer to the state it stands in and moves the level's terrain sea word.
const specialized_actor_task_production::SpecializedActorTaskFamilyOperations& shipped_main_base_type54_sea_level_family();

}  // namespace qel_game::main_base_type54_abort
