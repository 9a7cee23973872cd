#pragma once

// One frame of a wandering person, as the scheduler ticks its production
// owner: the entry checks (the person is there under the owner's lease), the
// close of what the previous frame left pending, the scheduler gate, one
// dispatcher pass over the person's task slots with the Wander adapter, the
// publication of the person's body basis, and the end of the frame's outer
// tail. A person that no longer matches what the owner holds drops the
// owner; a step that cannot go on this frame blocks, keeping the owner.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "qel_core/fatal.hpp"
#include "qel_formats/terrain.hpp"
#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_current_task.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_outer_tail.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_wander_owner_state.hpp"
#include "qel_game/families/ordinary_type9/selected_run_away_adapter.hpp"
#include "qel_game/scheduler/owners/ordinary_type9_current_task.hpp"
#include "qel_game/families/ordinary_type9/selected_wander_adapter.hpp"
#include "qel_game/families/ordinary_type9/selected_wander_root_transition.hpp"
#include "qel_game/scheduler/owners/ordinary_type9_wander_production_owner.hpp"

namespace qel_game::specialized_actor_task_production {
class Type9ReceiptSink;
}  // namespace qel_game::specialized_actor_task_production
namespace qel_game::world_fx {
struct WorldFx;
}  // namespace qel_game::world_fx
namespace qel_game::resource_cache {
class ResourceCache;
}  // namespace qel_game::resource_cache

namespace qel_game::ordinary_type9_wander_production {

// What the scheduler hands the tick for the person.
struct SchedulerFrameContext {
  std::uint32_t elapsed_micros = 0;
  std::array<std::uint32_t, 2> mover_frame_words{};
  const qel_formats::terrain::TerrainGrid* terrain = nullptr;  // the current level's
  // What the frame's outer tail reads and plays into: the level's records
  // and the world (none: the tail cannot start).
  const resource_cache::ResourceCache* cache = nullptr;
  world_fx::WorldFx* fx = nullptr;
};

// Where a root a parked transition applies sends what it announces: an
// Attract Attention root's text and its attention sound (none: not sent).
struct WanderRootOutlets {
  specialized_actor_task_production::Type9ReceiptSink* receipt_sink = nullptr;
  world_fx::WorldFx* fx = nullptr;
};

// The tick's result: the owner, kept for the next frame (Continue) or
// released (Finished), and the outcome. A root other than Wander that a
// parked transition applied goes on under that root's own owner, built from
// `successor` (the person's current task). A tick starts empty and its
// members are written one by one: one built as a constant would first be
// cleared whole, owner and all.
struct OrdinaryType9WanderOwnerTick {
  OrdinaryType9WanderOwnerTick() noexcept {}

  std::optional<OrdinaryType9WanderProductionOwner> owner;  // none: Finished
  OrdinaryType9WanderProductionOutcome outcome;
  std::optional<OrdinaryType9CurrentTaskAuthority> successor;
  // The exploding task of a person whose frame's tail began its standard death.
  std::optional<Class14ExplodingTaskLease> class14;
};

OrdinaryType9WanderOwnerTick tick_ordinary_type9_wander_owner_with_random_and_all_allocators(
    OrdinaryType9WanderProductionOwner owner, entity::EntityManager& store, const SchedulerFrameContext& frame,
    qel_formats::world_random::WorldRandom& random, const WanderRootOutlets& outlets = {});

// The frame of a Ready owner, untouched since it was made, that still
// holds the visit of its root's current task and an Attract Attention root
// one of its transitions published: the owner goes on driving that root. The
// main frame's steps in their own order: the type row and the mover
// topology first (missing, they block and leave the owner ready, so the next
// frame comes back here), then the authority, the scheduler gate, the
// immutable anchor, the person's context (gone: the owner lets the person
// go), and one dispatcher pass whose Candidate and Cue are served against the
// root's Candidate record; the frame resolves as the main frame's does.
OrdinaryType9WanderOwnerTick tick_wander_published_attract_followup(OrdinaryType9WanderProductionOwner owner,
                                                                    entity::EntityManager& store,
                                                                    const SchedulerFrameContext& frame,
                                                                    qel_formats::world_random::WorldRandom& random,
                                                                    const WanderRootOutlets& outlets = {});

// The scheduler gate alone: the frame's credited microseconds and whether
// the callback is fresh, or the outcome that ends the tick. It may move the
// owner to CallbackFailurePending.
struct SchedulerGatePass {
  std::uint32_t credited_micros = 0;
  bool fresh_callback = false;
};
std::expected<SchedulerGatePass, OrdinaryType9WanderProductionOutcome> run_scheduler_gate(
    OrdinaryType9WanderProductionOwner& owner, entity::Entity& person, std::uint32_t elapsed_micros,
    qel_formats::world_random::WorldRandom& random);
// The same gate for any root's owner of person `id`: `park` is set when the
// owner must park on the callback failure it reports.
std::expected<SchedulerGatePass, OrdinaryType9WanderProductionOutcome> run_person_scheduler_gate(
    std::uint32_t id, entity::Entity& person, std::uint32_t elapsed_micros,
    qel_formats::world_random::WorldRandom& random, bool& park);
// A block of the scheduler gate under another root owner's block names
// (every root's block list names the gate's blocks alike).
template <class Block>
Block person_gate_block(OrdinaryType9WanderProductionBlock block) {
  using Gate = OrdinaryType9WanderProductionBlock;
  switch (block) {
    case Gate::NormalSchedulerOwnerStateUnresolved: return Block::NormalSchedulerOwnerStateUnresolved;
    case Gate::RemoteSchedulerOwnerUnsupported: return Block::RemoteSchedulerOwnerUnsupported;
    case Gate::SchedulerCallbackDisabled: return Block::SchedulerCallbackDisabled;
    case Gate::SchedulerModeUnresolved: return Block::SchedulerModeUnresolved;
    case Gate::CallbackMassUnavailable: return Block::CallbackMassUnavailable;
    case Gate::SchedulerStateUnresolved: return Block::SchedulerStateUnresolved;
    default: break;
  }
  qel_core::fatal_stop("internal error: entered unreachable code: the scheduler gate names its own blocks");
}

// Publishes the person's body basis from the frame's angle words and marks
// it rebuilt in the person's state word.
void publish_person_body_basis(entity::Entity& person, const PostTaskBasisInput& input);
// Whether the basis published from `input` still stands on the person: its
// angle words are the input's, its basis the one published from them, marked
// rebuilt.
bool published_basis_stands(const PostTaskBasisInput& input, const entity::Entity& person);

// The person's body-basis slot and angle words as they are now.
PostTaskBasisInput post_task_basis_input(const entity::Entity& person, std::uint32_t callback_elapsed_micros,
                                         std::uint32_t frame_word);
bool post_task_basis_input_authenticates(const PostTaskBasisInput& input, const entity::Entity& person);

// A root other than the owner's own stands on the person: the person's
// current task becomes the authority its new root's owner is built from (an
// Attract Attention graph's goes to an Attract Attention owner), the frame's
// basis (`input`, proved against the person first) is published, and the
// frame ends with its outer tail under the handing owner's lease, its
// transaction numbered from the owner's counter; a tail that must wait is
// kept in `waiting`. Refused before anything is written: a basis the person
// no longer carries, or a task the person does not hold; refused by the
// tail: the person gone, its state changed under the tail, or a transaction
// that refused the published basis.
enum class HandOnRefusal : std::uint8_t {
  PostTaskFrameMismatch,
  RootPublicationMismatch,
  EntityUnavailable,
  OuterTailStateMismatch,
  PostBasisPublicationMismatch,
};
// The person handed on and what its frame's tail did: none is handed on
// once the tail has begun the person's standard death.
struct HandOn {
  std::optional<OrdinaryType9CurrentTaskAuthority> successor;
  ordinary_type9_outer_tail::OuterTailRun tail{};
};
std::expected<HandOn, HandOnRefusal> hand_person_on(
    entity::EntityManager& store, entity::Entity& person, std::uint64_t lease, std::uint64_t& next_transaction_id,
    OrdinaryType9WaitingTail& waiting, const SchedulerFrameContext& frame, const PostTaskBasisInput& input,
    ordinary_type9_current_task::OrdinaryType9CompletedNativeVisit completed);

// A root owner's tick that ends with `outcome` alone, and one that keeps
// `owner` for the next frame.
template <class Tick, class Outcome>
Tick ended_tick(const Outcome& outcome) {
  Tick ended{};
  ended.outcome = outcome;
  return ended;
}
template <class Tick, class Owner, class Outcome>
Tick kept_tick(Owner&& owner, const Outcome& outcome) {
  Tick kept = ended_tick<Tick>(outcome);
  kept.owner.emplace(std::move(owner));
  return kept;
}

// The person handed on once the tail of the frame that handed it on has
// completed, the tick reporting the outcome that frame held: the owner ends,
// and `next` (the authority it held) builds the next root's owner.
template <class Tick, class Outcome>
Tick hand_on_after_tail(OrdinaryType9CurrentTaskAuthority next, const Outcome& held) {
  Tick ended{};
  ended.outcome = held;
  ended.successor = std::move(next);
  return ended;
}

// How a root owner's frame ends on a hand-on, in that owner's own tick,
// outcome, drop and block: a refusal drops the owner; a tail that began the
// person's standard death ends it with the exploding task's lease; a
// completed tail hands the person on to its next root's owner with
// `published`. A tail that could not start or must wait leaves the person
// with this owner, which reports the tail's block and holds the frame
// (`input`, its basis published, and `published`) with the next root's
// authority in `handing_on`: its later ticks start the tail again or resume
// it, and hand the person on once it completes.
template <class Tick, class Drop, class Block, class Owner, class Outcome>
Tick end_frame_on_hand_on(Owner owner, std::expected<HandOn, HandOnRefusal> handed, const Outcome& published,
                          const PostTaskBasisInput& input) {
  namespace ot = ordinary_type9_outer_tail;
  const std::uint32_t id = published.entity_id;
  Tick ended{};
  if (!handed) {
    Drop drop = Drop::RootPublicationMismatch;
    switch (handed.error()) {
      case HandOnRefusal::PostTaskFrameMismatch: drop = Drop::PostTaskFrameMismatch; break;
      case HandOnRefusal::RootPublicationMismatch: break;
      case HandOnRefusal::EntityUnavailable: drop = Drop::EntityUnavailable; break;
      case HandOnRefusal::OuterTailStateMismatch: drop = Drop::OuterTailStateMismatch; break;
      case HandOnRefusal::PostBasisPublicationMismatch: drop = Drop::PostBasisPublicationMismatch; break;
    }
    ended.outcome = Outcome::dropped(id, drop);
    return ended;
  }
  const ot::OuterTailRun& tail = handed->tail;
  if (tail.kind == ot::OuterTailRun::Kind::Exploding) {
    ended.outcome = Outcome::of(Outcome::Kind::SurfaceLifecycleClass14Published, id);
    ended.class14 = tail.class14;
    return ended;
  }
  if (tail.kind == ot::OuterTailRun::Kind::Completed) return hand_on_after_tail<Tick>(std::move(*handed->successor), published);
  ended.outcome = Outcome::blocked(id, ot::outer_tail_block<Block>(tail), tail.detail);
  owner.root_publication.reset();
  owner.state = {decltype(owner.state)::Kind::PostBasisTailPending, input};
  owner.branch_success = published;
  owner.handing_on = std::move(handed->successor);
  ended.owner = std::move(owner);
  return ended;
}

// The authority check without the drop.
bool post_task_owner_authority_authenticates(const OrdinaryType9WanderProductionOwner& owner,
                                             const entity::Entity& person);
// Whether the owner's authority check is the graph check of the current-task
// authority it holds (nothing it hands on or drives speaks first).
bool authority_graph_decides(const OrdinaryType9WanderProductionOwner& owner);

// Whether the owner is at rest with its frame complete.
bool owner_at_rest(const OrdinaryType9WanderProductionOwner& owner);
// Whether the owner still holds nothing but the person's first root, as the
// level started it: the Main-Base abort rebuilds such a person from its
// initial production and takes no other owner.
bool main_base_abort_compatible(const OrdinaryType9WanderProductionOwner& owner);
// Whether none of the person's slotted tasks is inside its callback, so that
// a root owner at rest stands at a completed boundary.
bool tasks_out_of_callback(const entity::Entity& person);

// Settles a frame whose tail was observed: the owner stands ready for its
// next frame. True when the Wander root that frame published was let go, so
// that the person's running graph is the authority from now on.
bool settle_observed_tail(OrdinaryType9WanderProductionOwner& owner);

// The player craft's contact takes the completed visit of a person at rest:
// a frame whose tail was observed is settled as the next tick would settle
// it, and the owner's tail is idle with no visit pending.
void consume_visit_for_player_contact(OrdinaryType9WanderProductionOwner& owner);

// Whether the request a Wander task left when it ended still describes the
// person's running Wander root exactly: the person's id, context and
// selected components, and its Primary Wander task with the request's
// target, tracking and clock; due once its clock passed 5000 ms.
bool authenticates_root_transition_parts(
    std::uint32_t entity_id, bool optional_runtimes_present, const entity::ActorTasks& tasks,
    const std::optional<entity::OrdinaryType9PendingInitialSelection>& selected,
    const std::optional<entity::OrdinaryType9SelectedRuntimeKind>& selected_kind,
    const entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>& context,
    const selected_wander_root_transition::WanderRootTransitionRequest& request);

// The frame a parked root transition stopped: what the pass's adapter was
// built from (the type row and the mover topology are read again when the
// frame resumes), and the slot its visit resumes from (3: nothing left).
struct OrdinaryType9WanderDispatcherContinuation {
  SelectedWanderAdapter::Pass pass{};
  std::uint8_t resume_slot = 3;
};

// What the parked transition rests on beside its record: the request of
// the Run Away root it came from (none: a Wander task's or an Attract
// Attention end's), and the predecessor's evidence as it stood when the
// plan was made (each absent until recorded).
struct OrdinaryType9WanderParkedEvidence {
  std::optional<selected_run_away_adapter::OrdinaryType9RunAwayRootTransitionRequest> run_away_request;
  std::optional<entity::SubAPropulsionRuntime> sub_a;
  std::optional<std::array<std::uint32_t, 2>> common_axis;
  std::optional<actor_animation::ActorAnimationController> animation;
  friend bool operator==(const OrdinaryType9WanderParkedEvidence&, const OrdinaryType9WanderParkedEvidence&) = default;
};

struct OrdinaryType9WanderParkedRootTransition {
  selected_wander_root_transition::OrdinaryType9WanderDeferredRootTransition transition;
  OrdinaryType9WanderDispatcherContinuation continuation;
  OrdinaryType9WanderParkedEvidence evidence{};
};

// Parks `deferred` in the owner with the frame it stopped: a resumable
// transition leaves the owner waiting for its retry with the frame's basis
// input, any other leaves it failed. The answer is the transition's block.
OrdinaryType9WanderProductionBlock park_deferred_root_transition(
    OrdinaryType9WanderProductionOwner& owner, selected_wander_root_transition::OrdinaryType9WanderDeferredRootTransition deferred,
    OrdinaryType9WanderDispatcherContinuation continuation, const PostTaskBasisInput& input,
    OrdinaryType9WanderParkedEvidence evidence = {});

// The evidence a parked transition keeps of the person it plans for: its
// drive, its common-axis pair and its animation as they stand now.
OrdinaryType9WanderParkedEvidence parked_evidence_of(const entity::Entity& person);

// The frame a parked transition keeps, to finish once its root stands: the
// pass as `adapter` ran it (its type row and topology are looked up again
// when it resumes) and the slot its visit goes on from. A root task's own
// end (a Wander task's, a walk's, both in Primary) goes on with the slot
// after it, as the visit does when the transition is applied in the frame:
// the new root's task has had its frame, and a second visit would move the
// person past what its root published. An Attract Attention task's end goes
// on from the slot the dispatcher gave it.
OrdinaryType9WanderDispatcherContinuation frozen_dispatcher_continuation(
    const SelectedWanderAdapter& adapter,
    const selected_wander_root_transition::OrdinaryType9WanderDeferredRootTransition& deferred);

// The retry of the parked transition, run on each tick while it waits: the
// world is checked against what the transition rests on (its request, the
// frame's basis, the frozen pass, the predecessor's drive, axis and
// animation), the person's next root is planned when no plan is kept, and
// the chosen root is applied. A Wander root finishes the parked frame under
// this owner; a Run Away, Go To Job or Attract Attention root goes on under
// its own owner, handed over in `successor` once the frame's basis is
// published (an initializer fallback stays with this owner, running no
// task). A check that fails keeps the transition parked with its block.
OrdinaryType9WanderOwnerTick retry_parked_root_transition(OrdinaryType9WanderProductionOwner owner,
                                                          entity::EntityManager& store,
                                                          const SchedulerFrameContext& frame,
                                                          qel_formats::world_random::WorldRandom& random,
                                                          const WanderRootOutlets& outlets = {});

// What the parked transition's application installed, as the resumed frame
// reports it.
struct ResumedRootCompletion {
  selected_wander_root_transition::OrdinaryType9WanderRootCompletion completion{};
  OrdinaryType9WanderRootPublication publication;
  OrdinaryType9WanderConstructorEvidence constructor{};
  std::uint8_t failure_entry = 0;
};

// Finishes the frame a parked transition stopped once its root stands: the
// rest of the dispatcher pass from the resume slot with a fresh adapter
// (a task the dispatcher does not run in a slot still to visit stops it),
// then the frame's resolution and its body-basis publication. The parked
// records are cleared whatever the pass gives; a resumed frame never parks
// again.
OrdinaryType9WanderOwnerTick resume_deferred_root_dispatcher(OrdinaryType9WanderProductionOwner owner,
                                                             entity::EntityManager& store,
                                                             const SchedulerFrameContext& frame,
                                                             qel_formats::world_random::WorldRandom& random,
                                                             ResumedRootCompletion completion);

}  // namespace qel_game::ordinary_type9_wander_production
