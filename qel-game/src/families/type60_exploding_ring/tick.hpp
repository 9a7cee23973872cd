#pragma once

// The exploding ring's tick: once a frame the ring's scheduler owner checks
// that the ring is still exactly as its construction left it, then runs the
// ring's frame word down with the elapsed time; once it is spent the ring
// dies quietly, loses its tasks and its record in the world effects, and is
// queued for the deferred sweep.

#include <cstdint>
#include <string>
#include <string_view>

#include "qel_game/scheduler/owners/type60_exploding_ring_production_owner.hpp"

namespace qel_game::entity {
class EntityManager;
}
namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::type60_exploding_ring {

// Why a ring cannot be ticked while it still stands as a ring.
enum class Type60ExplodingRingProductionBlock : std::uint8_t {
  TypeMetadataUnavailable = 0,
  TypeMetadataMismatch = 1,
  CurrentBehaviorContextUnresolved = 2,
  SchedulerOwnerStateUnresolved = 3,
  RemoteSchedulerOwnerUnsupported = 4,
  SchedulerCallbackDisabled = 5,
  DeferredDestroyStateUnresolved = 6,
  CallbackSequenceExhausted = 7,
};
std::string_view debug_name(Type60ExplodingRingProductionBlock block);

// Why the owner no longer stands for a ring.
struct Type60ExplodingRingProductionDrop {
  enum class Reason : std::uint8_t {
    EntityUnavailable = 0,
    ActorLeaseMismatch = 1,
    EntityInactive = 2,
    WrongEntityType = 3,
    UnsupportedConstructionProvenance = 4,
    UnexpectedMassOrCapabilities = 5,
    LiveModelMismatch = 6,
    ConstructorStateMismatch = 7,
    InitialBehaviorMismatch = 8,
    CurrentBehaviorContextMismatch = 9,
    UnexpectedRelation = 10,
    AlreadyDying = 11,
    DeferredDestroyAlreadyPending = 12,
    DeferredDestroyAlreadyQueued = 13,
    PrimaryTaskMissingOrReplaced = 14,
    WrongTaskFamily = 15,
    TaskAllocationMismatch = 16,
    TaskSequenceMismatch = 17,
    AdditionalPublishedTask = 18,
    TaskWrapperNotRunnable = 19,
    PresentationStateMismatch = 20,
  };
  Reason reason = Reason::EntityUnavailable;
  // ActorLeaseMismatch and TaskSequenceMismatch: what the owner holds and what
  // was found; WrongTaskFamily: the family found; AdditionalPublishedTask: the slot.
  std::uint64_t expected = 0;
  std::uint64_t actual = 0;
  friend constexpr bool operator==(const Type60ExplodingRingProductionDrop&,
                                   const Type60ExplodingRingProductionDrop&) = default;
};
std::string_view debug_name(Type60ExplodingRingProductionDrop::Reason reason);

// One tick of a ring's owner.
struct Type60RingTickOutcome {
  enum class Kind : std::uint8_t { Advanced, Finished, Blocked, Dropped };
  Kind kind = Kind::Advanced;
  // Advanced: the owner to keep, with its next task sequence.
  Type60ExplodingRingProductionOwner owner;
  std::uint32_t entity_id = 0;
  std::uint16_t old_variable = 0;
  std::uint16_t new_variable = 0;
  std::uint32_t elapsed_micros = 0;
  std::uint16_t clamped_variable = 0;
  std::uint32_t step = 0;
  Type60ExplodingRingProductionBlock block = Type60ExplodingRingProductionBlock::TypeMetadataUnavailable;
  Type60ExplodingRingProductionDrop drop;
  friend constexpr bool operator==(const Type60RingTickOutcome&, const Type60RingTickOutcome&) = default;
};
std::string debug_text(const Type60RingTickOutcome& outcome);

// The shrink of one frame: the frame word limited to [0x1000, 0xD000], and
// ((elapsed >> 12) * limited) >> 7 in 32-bit unsigned arithmetic.
std::uint16_t type60_ring_clamped_variable(std::uint16_t variable);
std::uint32_t type60_ring_step(std::uint16_t variable, std::uint32_t elapsed_micros);

// One tick of `owner`. Blocks and drops change nothing; an advance writes the
// new frame word into the ring's task and its world-effects record; a finish
// also gives the ring its quiet death, takes its tasks and its record and
// queues its destruction.
Type60RingTickOutcome tick_type60_exploding_ring_production_owner(entity::EntityManager& manager,
                                                                  const Type60ExplodingRingProductionOwner& owner,
                                                                  std::uint32_t elapsed_micros,
                                                                  world_fx::WorldFx& world_fx);

// A ring whose owner the scheduler gives up (blocked or dropped) would stay in
// the world effects and be drawn for ever: ends it as a finished ring ends.
// Its record goes, and unless its removal is already pending or queued it is
// marked for the deferred sweep and queued. An entity that is no longer the
// owner's ring is left alone; only a ring record nobody owns any more goes.
void end_abandoned_type60_ring(entity::EntityManager& manager, const Type60ExplodingRingProductionOwner& owner,
                               world_fx::WorldFx& world_fx);

}  // namespace qel_game::type60_exploding_ring
