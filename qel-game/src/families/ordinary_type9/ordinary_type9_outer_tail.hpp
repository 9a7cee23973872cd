#pragma once

// What ties a dying person to the owner that runs its explosion: the lease
// of its exploding task, taken only while the person is exactly as its
// standard death left it (the "Exploding Person" program, dying, the 1000 ms
// death task in its Primary slot).

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "qel_formats/world_random.hpp"

#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/common_mover/type9_owner.hpp"
#include "qel_game/scheduler/owners/actor_lease.hpp"
#include "qel_game/scheduler/owners/intro2_type9_class14_owner.hpp"
#include "qel_game/scheduler/owners/ordinary_type9_production_owner.hpp"

namespace qel_game::resource_cache {
class ResourceCache;
}
namespace qel_game::world_fx {
struct WorldFx;
struct BirthContext;
}  // namespace qel_game::world_fx

namespace qel_game::ordinary_type9_outer_tail {

// The lease under `lease_key` of person `id`'s exploding task, or none. The
// key is not checked against the store: callers do.
std::optional<Class14ExplodingTaskLease> outer_tail_class14_exploding_task_lease(std::span<const entity::Entity> entities,
                                                                                 std::uint64_t lease_key,
                                                                                 std::uint32_t id);

// The frame timer of a dying person's class-14 step: blocked (nothing
// stored), idle (the timers stored, the frame-word lock cleared) or fired
// with the step's microseconds (1 with unit steps); a fired step stores the
// person's impact mass, its frame word.
struct Class14SchedulerPrefix {
  enum class Kind : std::uint8_t { Blocked, Idle, Fired };
  Kind kind = Kind::Blocked;
  std::uint32_t amount = 0;
  friend constexpr bool operator==(const Class14SchedulerPrefix&, const Class14SchedulerPrefix&) = default;
};

// The frame word a dying person's impact mass takes: its base plus the
// person's step word 10, 16 bits, never 0.
std::uint16_t class14_frame_word(std::uint16_t base);

Class14SchedulerPrefix apply_class14_scheduler_prefix(entity::EntityManager& store, std::uint64_t lease_key,
                                                      std::uint32_t id, std::uint32_t elapsed_micros,
                                                      qel_formats::world_random::WorldRandom& random);

}  // namespace qel_game::ordinary_type9_outer_tail

// --- the outer tail of a person's frame --------------------------------------
//
// Every frame of a person ends with the same tail: the motion of its frame is
// committed, its surface effects (a bubble, the gurgle) are played and its
// lifecycle may publish its standard death. The common mover's owner
// transaction decides what happens and in which order; the functions below
// serve each action it issues against the live store and the world effects.
// The person is found by id for every action, and every action first checks
// the lease (the store's frame token in the high word, the person's id in the
// low one): a store that moved on is left alone.

namespace qel_game::ordinary_type9_outer_tail {

namespace owner = common_mover::type9_owner;

// The bits of the state word that the tail leaves as they are.
inline constexpr std::uint32_t OUTER_TAIL_KEPT_BITS = 0x00600000;
// What the tail hands the transaction besides the person and the terrain.
inline constexpr std::uint32_t OUTER_TAIL_SURFACE_LIFETIME_MS = 5000;
inline constexpr std::uint16_t OUTER_TAIL_BUBBLE_EXTENT_RAW = 165;

// A person's animation offset: two words, a tag and a value. With the tag's
// low bit set the value does not count.
struct OuterTailAnimationOffset {
  std::uint16_t tag = 0;
  std::uint16_t value = 0;
  friend constexpr bool operator==(const OuterTailAnimationOffset& a, const OuterTailAnimationOffset& b) {
    return a.tag == b.tag && ((a.tag & 1) != 0 || a.value == b.value);
  }
};

// The drag of a still world: the world's drag coefficient and the person's
// mass word.
struct ModeZeroDrag {
  std::uint32_t coefficient = 0;
  std::uint16_t mass = 0;
  friend constexpr bool operator==(const ModeZeroDrag&, const ModeZeroDrag&) = default;
};

// None while the world's wind blows, the person is missing or massless.
std::optional<ModeZeroDrag> mode_zero_drag_for_actor(const entity::EntityManager& store, std::uint32_t id);

// The person as the transaction sees it, or none when it is missing, the
// lease is not its, a state bit other than the kept ones is unknown, or its
// body basis or surface timer is not settled.
std::optional<owner::OrdinaryType9OwnerState> snapshot_outer_tail_state(const entity::EntityManager& store,
                                                                        std::uint64_t lease, std::uint32_t id);
std::optional<OuterTailAnimationOffset> snapshot_outer_tail_animation_offset(const entity::EntityManager& store,
                                                                            std::uint64_t lease, std::uint32_t id);

// Writes `after` over the person when it still is `before` with the offset
// `offset`; mode 3 (the master motion) clears the animation offset. The kept
// state bits stay the entity's. None, and nothing written, on any difference.
std::optional<owner::OrdinaryType9OwnerState> commit_outer_tail_state(
    entity::EntityManager& store, std::uint64_t lease, std::uint32_t id, std::uint8_t mode,
    const owner::OrdinaryType9OwnerState& before, const OuterTailAnimationOffset& offset,
    const owner::OrdinaryType9OwnerState& after);

// Why a tail did not start: no level terrain (0), not a person's model or
// the model's bubble extent is not 165 (1), the lease, the state or the
// drag (2), the transaction refused the person's basis (3).
enum class OuterTailStartRefusal : std::uint8_t { Terrain = 0, Model = 1, Person = 2, Transaction = 3 };

struct StartedOuterTail {
  // The transaction of a checked start, built in place; `token` numbers it
  // and stands as its frame token.
  StartedOuterTail(owner::OrdinaryType9OwnerTransaction::CheckedStart checked, std::uint64_t token, std::uint32_t id,
                   const owner::OrdinaryType9OwnerState& state, const owner::OuterTailEnvironment& environment,
                   OuterTailAnimationOffset offset)
      : transaction(checked, token, token, id, state, environment), animation_offset(offset) {}
  owner::OrdinaryType9OwnerTransaction transaction;
  OuterTailAnimationOffset animation_offset{};
};

// The tail of a person whose task published its body basis this frame.
// `token` numbers the transaction and stands as its frame token. With
// `published_basis_words`, the person's stored basis was built from these
// words (heading, pitch, roll) and nothing changed the person since.
std::expected<StartedOuterTail, OuterTailStartRefusal> start_outer_tail_transaction(
    const entity::EntityManager& store, std::uint64_t lease, std::uint32_t id, std::uint64_t token,
    const resource_cache::ResourceCache& cache, std::uint32_t elapsed_micros,
    const std::array<std::uint16_t, 3>* published_basis_words = nullptr);

// The motion commit of a dying person's class-14 step, over the step's
// microseconds; the same refusals.
std::expected<owner::OrdinaryType9OwnerTransaction, OuterTailStartRefusal> start_class14_suffix_transaction(
    const entity::EntityManager& store, std::uint64_t lease_key, std::uint32_t id,
    const resource_cache::ResourceCache& cache, std::uint32_t frame_stamp, std::uint32_t step_micros);

// What a root owner keeps of a tail between frames. Every drive of a tail
// starts one: its members are set one by one, rather than the whole record
// (with room for a transaction and an action) being cleared first.
struct OrdinaryType9OuterTailCustody {
  OrdinaryType9OuterTailCustody() noexcept {}

  enum class Tag : std::uint8_t {
    Completed = 0,
    LifecyclePending = 1,        // the standard death was refused; the action waits
    AwaitingBubbleAllocator = 2, // a bubble waits for a birth context
    Failed = 4,
    Blocked = 6,                 // the person vanished, its lease or state changed
    StartRefused = 7,
  };
  Tag tag = Tag::Blocked;
  // Completed: the final state; pending: the last snapshot.
  owner::OrdinaryType9OwnerState state{};
  OuterTailAnimationOffset animation_offset{};
  std::optional<owner::OrdinaryType9OwnerTransaction> transaction;
  // The action a pending tail serves first when driven again, and its receipt.
  std::optional<owner::OrdinaryType9OwnerAction> pending_action;
  owner::OrdinaryType9OwnerReceipt pending_receipt{};
  std::optional<owner::OrdinaryType9OwnerBlock> failure;  // Failed
  OuterTailStartRefusal refusal = OuterTailStartRefusal::Terrain;  // StartRefused

  // A copy for the Main Base abort's forked world.
  OrdinaryType9OuterTailCustody fork_for_main_base_abort_transaction() const;
};

// What a driven tail did to the world: bubbles the particle pool took,
// bubbles it refused (a full pool), sounds queued.
struct OuterTailCounters {
  std::uint32_t bubbles_spawned = 0;
  std::uint32_t bubbles_refused = 0;
  std::uint32_t sounds_queued = 0;
  friend constexpr bool operator==(const OuterTailCounters&, const OuterTailCounters&) = default;
};

// Drives a started tail until it completes, fails, blocks or must wait.
// Without `bubble_birth` a bubble waits (custody 2). Receipts the
// transaction refuses stop the program: this driver issues them itself.
// With `counters`, each bubble and sound is counted there.
OrdinaryType9OuterTailCustody drive_outer_tail_transaction(entity::EntityManager& store, std::uint64_t lease,
                                                           std::uint32_t id,
                                                           owner::OrdinaryType9OwnerTransaction&& transaction,
                                                           std::uint32_t frame_stamp,
                                                           OuterTailAnimationOffset animation_offset,
                                                           const world_fx::BirthContext* bubble_birth,
                                                           world_fx::WorldFx& fx,
                                                           OuterTailCounters* counters = nullptr);
// Drives a tail that waited (custody 1 or 2): its pending action first.
OrdinaryType9OuterTailCustody drive_outer_tail_custody(entity::EntityManager& store, std::uint64_t lease,
                                                       std::uint32_t id, OrdinaryType9OuterTailCustody custody,
                                                       std::uint32_t frame_stamp,
                                                       const world_fx::BirthContext* bubble_birth,
                                                       world_fx::WorldFx& fx);

// What a root owner saw of a person at the end of its tail. In the layout
// of tag 3 an observation whose state has bit 11 set vouches only for the
// state bits 0x06000000.
struct OuterTailObservation {
  std::uint8_t layout = 0;
  owner::OrdinaryType9OwnerState state{};
  OuterTailAnimationOffset animation_offset{};
};

bool outer_tail_observation_authenticates(const entity::EntityManager& store, std::uint64_t lease, std::uint32_t id,
                                          const OuterTailObservation& observation);

// Whether a root owner's outer tail stands observed (`outer_tail`, with what
// it saw) and that observation still speaks for its person under `lease`:
// the observation is read in the layout the observed tail names.
bool observed_outer_tail_authenticates(const entity::EntityManager& store, std::uint64_t lease, std::uint32_t id,
                                       OrdinaryType9OuterTail outer_tail,
                                       const std::optional<OrdinaryType9TailObservation>& observation);

// Whether a tail kept by a root owner (completed, or waiting with its last
// snapshot) still speaks for the person: nothing but the tail changed it
// since; the two view bits the frame's draw sets and clears are not the
// tail's.
bool outer_tail_custody_stands(const entity::EntityManager& store, std::uint64_t lease, std::uint32_t id,
                               const OrdinaryType9OuterTailCustody& custody);

// A person whose standard death has begun: it runs the "Exploding Person"
// program and its dying bit is known and set.
bool person_exploding(const entity::Entity& person);

// The tail of a frame run through in the frame that published the person's
// basis, and what became of it: completed, the person exactly as the tail
// left it; not started (`refusal`: no level terrain or world, the person's
// model, its state; a refused transaction); waiting (`waiting`: a refused
// standard death, a bubble, a failed transaction with its block in
// `detail`; the tail itself in `waiting_tail`); the person or its state
// changed under the tail (or it is gone); or the tail's lifecycle began the
// person's standard death, whose exploding task `class14` leases when it
// stands as that death left it.
struct OuterTailRun {
  enum class Kind : std::uint8_t { Completed, NotStarted, Waiting, Mismatch, Gone, Exploding };
  Kind kind = Kind::Mismatch;
  OuterTailStartRefusal refusal = OuterTailStartRefusal::Terrain;
  OrdinaryType9OuterTailCustody::Tag waiting = OrdinaryType9OuterTailCustody::Tag::Failed;
  std::uint32_t detail = 0;
  std::optional<Class14ExplodingTaskLease> class14;
  OrdinaryType9WaitingTail waiting_tail;
  // Completed: the person as the tail left it, its animation offset cleared.
  OrdinaryType9TailObservation observation{};
};

// Starts person `id`'s tail under transaction `token` and drives it at frame
// word `clock`, its bubbles born over the level's terrain once the level's
// descriptor is loaded with it (until then a bubble waits).
// `published_basis_words` as for `start_outer_tail_transaction`.
OuterTailRun run_outer_tail(entity::EntityManager& store, std::uint64_t lease, std::uint32_t id, std::uint64_t token,
                            const resource_cache::ResourceCache* cache, world_fx::WorldFx* fx,
                            std::uint32_t elapsed_micros, std::uint32_t clock,
                            const std::array<std::uint16_t, 3>* published_basis_words = nullptr);

// Resumes the tail that waits in `waiting`, once the person still stands as
// it left it (else a mismatch): a bubble is born as `run_outer_tail` bears it
// and the tail driven on from it (no level to be born over: it goes on
// waiting); a refused standard death or a transaction stopped on a block
// waits on, reporting what it waits for.
OuterTailRun resume_outer_tail(entity::EntityManager& store, std::uint64_t lease, std::uint32_t id,
                               const OrdinaryType9WaitingTail& waiting, const resource_cache::ResourceCache* cache,
                               world_fx::WorldFx* fx, std::uint32_t clock);

// A root owner's frame tail: the tail that waits in `waiting` resumed, or a
// new one started under a transaction id taken from `next_transaction_id`.
// `waiting` holds the tail afterwards while it still waits, none otherwise.
// `published_basis_words` as for `start_outer_tail_transaction`, for a new
// tail.
OuterTailRun run_frame_outer_tail(entity::EntityManager& store, std::uint64_t lease, std::uint32_t id,
                                  OrdinaryType9WaitingTail& waiting, std::uint64_t& next_transaction_id,
                                  const resource_cache::ResourceCache* cache, world_fx::WorldFx* fx,
                                  std::uint32_t elapsed_micros, std::uint32_t clock,
                                  const std::array<std::uint16_t, 3>* published_basis_words = nullptr);

// A copy of a waiting tail for the Main Base abort's forked world, sharing
// nothing with it.
OrdinaryType9WaitingTail fork_waiting_tail(const OrdinaryType9WaitingTail& waiting);

// A root owner's reasons for a run that ends its owner: the person gone, its
// state changed under the tail, or a transaction that refused the published
// basis; none for any other run.
template <class Drop>
std::optional<Drop> outer_tail_drop(const OuterTailRun& run) {
  switch (run.kind) {
    case OuterTailRun::Kind::Gone: return Drop::EntityUnavailable;
    case OuterTailRun::Kind::Mismatch: return Drop::OuterTailStateMismatch;
    case OuterTailRun::Kind::NotStarted:
      if (run.refusal == OuterTailStartRefusal::Transaction) return Drop::PostBasisPublicationMismatch;
      break;
    default: break;
  }
  return std::nullopt;
}

// The block a root owner reports for a tail that did not start (no level
// terrain, the person's model, its state) or waits (a bubble with no
// terrain to be born over, a refused standard death, a failed transaction).
template <class Block>
Block outer_tail_block(const OuterTailRun& run) {
  using Tag = OrdinaryType9OuterTailCustody::Tag;
  if (run.kind == OuterTailRun::Kind::NotStarted) {
    if (run.refusal == OuterTailStartRefusal::Model) return Block::ActiveModelUnavailable;
    if (run.refusal == OuterTailStartRefusal::Person) return Block::OuterOwnerStateUnavailable;
    return Block::CurrentTerrainUnavailable;
  }
  if (run.waiting == Tag::AwaitingBubbleAllocator) return Block::CurrentTerrainUnavailable;
  if (run.waiting == Tag::LifecyclePending) return Block::OuterLifecyclePending;
  return Block::OuterOwner;
}

}  // namespace qel_game::ordinary_type9_outer_tail
