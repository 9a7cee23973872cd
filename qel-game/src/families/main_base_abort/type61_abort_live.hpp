#pragma once

// The abort deaths of the exploding ring (type 60) and of the power-up
// (type 61). The ring is silenced and removed; the power-up explodes, hurts
// what stands about it, leaves a ring behind and is removed. Each runs its
// checks first, in order, and a refusal changes nothing.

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

namespace qel_game::type61_abort_live {

using main_base_type54_abort::AbortSuccessor;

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

}  // namespace qel_game::type61_abort_live
