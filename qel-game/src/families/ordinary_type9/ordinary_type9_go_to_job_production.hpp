#pragma once

// One frame of a person walking to its job, as the scheduler ticks its
// production owner: the entry checks (the person is there under the owner's
// lease), the close of what the previous frame left pending, the scheduler
// gate, one dispatcher pass over the person's task slots with the Go To Job
// adapter, the publication of the person's body basis, and the end of the
// frame's outer tail. When the walk ends the adapter reselects the person's
// root and applies it in the pass; a root the pass cannot apply is parked in
// the owner with the block that stopped it, and every later frame tries it
// again: one still refused reports its block, drawing nothing new from the
// world generator.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/actor_task_dispatcher/adapter.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_go_to_job_owner_state.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_wander_production.hpp"
#include "qel_game/families/ordinary_type9/selected_go_to_job_adapter.hpp"
#include "qel_game/scheduler/owners/ordinary_type9_go_to_job_production_owner.hpp"
#include "qel_game/scheduler/owners/ordinary_type9_wander_production_owner.hpp"

namespace qel_game::ordinary_type9_go_to_job_production {

using ordinary_type9_wander_production::SchedulerFrameContext;
using Block = OrdinaryType9GoToJobProductionBlock;

// The five allocation checks of a root application (Wander, Go To Job, Run
// Away, Attract Attention and the candidate hook); true refuses.
using AllocationChecks = std::array<ordinary_type9_root_wander_application::AllocationCheck, 5>;
inline constexpr AllocationChecks GRANT_EVERY_ALLOCATION{
    ordinary_type9_root_wander_application::grants_every_allocation,
    ordinary_type9_root_wander_application::grants_every_allocation,
    ordinary_type9_root_wander_application::grants_every_allocation,
    ordinary_type9_root_wander_application::grants_every_allocation,
    ordinary_type9_root_wander_application::grants_every_allocation};

// The dispatcher pass of an owner's frame over the person's tasks, from
// Primary, with the frame's adapter: the task dispatcher's own when none is
// given. A caller that stands in for it (a replay of a recorded frame, a
// test) answers as the dispatcher does.
using GoToJobDispatch = std::function<actor_task_dispatcher::ActorTaskDispatchResultOf<selected_go_to_job_adapter::SelectedGoToJobAdapter>(
    entity::ActorTasks& tasks, std::uint32_t credited_micros, std::uint32_t fresh_callback,
    selected_go_to_job_adapter::SelectedGoToJobAdapter& adapter)>;

// The tick's result: the owner, kept for the next frame (none: the person
// left it), and the outcome. A person whose new Wander root's frame has
// completed goes on under a Wander owner: `wander_successor`. A walk's end
// that chose Run Away or Attract Attention is handed with its plan to a
// Wander owner, whose retry applies the root at once: the person then goes on
// under that root's own owner, built from `successor` (the person's current
// task), or, when the retry is refused, waits in the Wander owner
// (`wander_successor`) that retries it on later frames.
//
// A tick starts empty and its members are written one by one: the record is
// large (two owners), and one built as a constant would first be cleared
// whole, every frame of every person.
struct OrdinaryType9GoToJobOwnerTick {
  OrdinaryType9GoToJobOwnerTick() noexcept {}

  std::optional<OrdinaryType9GoToJobProductionOwner> owner;
  OrdinaryType9GoToJobProductionOutcome outcome;
  std::optional<OrdinaryType9WanderProductionOwner> wander_successor;
  std::optional<OrdinaryType9CurrentTaskAuthority> successor;
  // The exploding task of a person whose frame's tail began its standard death.
  std::optional<Class14ExplodingTaskLease> class14;
  // The owner goes on as the tick left it where it is kept (the tick on the
  // owner in place): `owner` is then empty.
  bool owner_kept = false;
};

// The owner handed in is worked on in place and moved into the result: a
// caller that keeps its own hands in a copy.
OrdinaryType9GoToJobOwnerTick tick_ordinary_type9_go_to_job_owner_with_random_and_allocators(
    OrdinaryType9GoToJobProductionOwner&& owner, entity::EntityManager& store, const SchedulerFrameContext& frame,
    qel_formats::world_random::WorldRandom& random, const AllocationChecks& allocation_checks = GRANT_EVERY_ALLOCATION,
    const ordinary_type9_wander_production::WanderRootOutlets& outlets = {}, const GoToJobDispatch* dispatch = nullptr);

// The same frame on the owner where its holder keeps it: an owner that goes
// on stays there, as the frame left it (`owner_kept`), and is not moved out
// and back every frame. A tick that hands the person on, or lets it go,
// leaves the held owner spent.
OrdinaryType9GoToJobOwnerTick tick_ordinary_type9_go_to_job_owner_in_place(
    OrdinaryType9GoToJobProductionOwner& owner, entity::EntityManager& store, const SchedulerFrameContext& frame,
    qel_formats::world_random::WorldRandom& random, const AllocationChecks& allocation_checks = GRANT_EVERY_ALLOCATION,
    const ordinary_type9_wander_production::WanderRootOutlets& outlets = {}, const GoToJobDispatch* dispatch = nullptr);

// A tick's answer with the owner it kept in place moved into it: for an
// owner its caller does not hold on to.
OrdinaryType9GoToJobOwnerTick with_kept_owner(OrdinaryType9GoToJobOwnerTick&& ticked,
                                              OrdinaryType9GoToJobProductionOwner&& owner);

// The frame of a Ready owner that holds the visit of its root's current
// task and an Attract Attention root one of its transitions published: the
// owner runs that root's tasks through its dispatcher pass, the Candidate and
// Cue served against the root's Candidate record, and the end of the Cue or
// of the Shared Retarget task reselects the person's root. A missing type row
// blocks and leaves the owner ready; a person without its context is let go;
// the frame resolves as the walk's frame does, the Attract Attention root
// proved again, after the pass, with what the pass may change taken in.
OrdinaryType9GoToJobOwnerTick tick_go_to_job_published_attract_followup(
    OrdinaryType9GoToJobProductionOwner owner, entity::EntityManager& store, const SchedulerFrameContext& frame,
    qel_formats::world_random::WorldRandom& random, const AllocationChecks& allocation_checks = GRANT_EVERY_ALLOCATION,
    const ordinary_type9_wander_production::WanderRootOutlets& outlets = {}, const GoToJobDispatch* dispatch = nullptr);

// The owner's authority over the person: the root its pass published while
// that frame's tail runs, else the person's running Go To Job graph (its
// Primary walk alone, its selected components of a published Go To Job root).
bool post_task_owner_authority_authenticates(const OrdinaryType9GoToJobProductionOwner& owner,
                                             const entity::Entity& person);
// Whether the owner's authority check is the graph check of the current-task
// authority it holds (nothing it hands on or drives speaks first).
bool authority_graph_decides(const OrdinaryType9GoToJobProductionOwner& owner);

// Whether the request a Go To Job task left when it ended still describes
// the person's running Go To Job root exactly: the person's id, its class-54
// context and selected components, and its Primary walk with the request's
// route and clock; a lifetime end needs more than 5000 ms on the clock, a
// tagged end one of the route's three end words.
bool authenticates_root_transition_parts(
    std::uint32_t entity_id, bool optional_runtimes_present, const entity::ActorTasks& tasks,
    const std::optional<entity::OrdinaryType9PendingInitialSelection>& selected,
    const std::optional<entity::OrdinaryType9SelectedRuntimeKind>& selected_kind,
    const entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>& context,
    const selected_wander_root_transition::WanderRootTransitionRequest& request);

// The production transaction id of this frame's outer tail: the counter's
// value (1 for a counter at 0), after which the counter holds the next one,
// skipping 0.
std::uint64_t take_transaction_id(std::uint64_t& counter);

// The Main-Base abort takes the owner only while it stands ready.
bool main_base_abort_compatible(const OrdinaryType9GoToJobProductionOwner& owner);

// Whether the owner is at rest with its frame complete.
bool owner_at_rest(const OrdinaryType9GoToJobProductionOwner& owner);

// The block a deferred root transition stopped at, as this owner names it.
Block deferred_block(const selected_wander_root_transition::WanderRootTransitionBlock& block);

// A root transition the pass could not apply, with the block it stopped at.
struct OrdinaryType9GoToJobParkedRootTransition {
  selected_go_to_job_adapter::OrdinaryType9GoToJobDeferredRootTransition transition;
  Block block = Block::RootTransitionPending;
  std::uint32_t detail = 0;
  // The frozen pass and the predecessor's evidence the retry rests on (the
  // evidence is recorded once a plan is made).
  ordinary_type9_wander_production::OrdinaryType9WanderDispatcherContinuation continuation{};
  ordinary_type9_wander_production::OrdinaryType9WanderParkedEvidence evidence{};
};

}  // namespace qel_game::ordinary_type9_go_to_job_production
