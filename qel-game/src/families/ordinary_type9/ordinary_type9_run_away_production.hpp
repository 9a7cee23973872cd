#pragma once

// One frame of a fleeing person, as the scheduler ticks its production
// owner: the entry checks (the person is there under the owner's lease), the
// close of what the previous frame left pending, the scheduler gate, one
// dispatcher pass over the person's Run Away tasks (acquiring: a Shared
// Retarget walk and a Target Acquisition watch; fleeing: the Run Away task)
// with the Run Away adapter, the publication of the person's body basis and
// the end of the frame's outer tail. When a Run Away task ends the root is
// reselected: Wander and Run Away are applied in the pass; any other root is
// deferred, kept in the owner with its plan and the frozen frame, and
// continued by the hand-off (`ordinary_type9_run_away_root_handoff.hpp`).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_go_to_job_production.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_run_away_owner_state.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_wander_production.hpp"
#include "qel_game/scheduler/owners/ordinary_type9_go_to_job_production_owner.hpp"
#include "qel_game/scheduler/owners/ordinary_type9_run_away_production_owner.hpp"
#include "qel_game/scheduler/owners/ordinary_type9_wander_production_owner.hpp"

namespace qel_game::ordinary_type9_run_away_production {

using ordinary_type9_wander_production::SchedulerFrameContext;
using ordinary_type9_wander_production::WanderRootOutlets;
using Block = OrdinaryType9RunAwayProductionBlock;
using Outcome = OrdinaryType9RunAwayProductionOutcome;
using Stage = OrdinaryType9RunAwayProductionStage;

// The authored cry a person's Run Away root requires: sound 85, period 0.
inline constexpr std::uint16_t PERSON_RUN_AWAY_SOUND = 85;

// The tick's result: the owner, kept for the next frame (none: the person
// left it), the root owner the person goes on under (a Wander owner, or the
// current task of a root the hand-off applied, whose own owner runs it from
// now on), the outcome and the person's id.
struct OrdinaryType9RunAwayOwnerTick {
  std::optional<OrdinaryType9RunAwayProductionOwner> owner;
  std::optional<OrdinaryType9WanderProductionOwner> wander_successor;
  std::optional<OrdinaryType9CurrentTaskAuthority> successor;
  Outcome outcome;
  std::uint32_t entity_id = 0;
  // The exploding task of a person whose frame's tail began its standard death.
  std::optional<Class14ExplodingTaskLease> class14{};
};

OrdinaryType9RunAwayOwnerTick tick_ordinary_type9_run_away_owner_with_random_and_allocators(
    OrdinaryType9RunAwayProductionOwner owner, entity::EntityManager& store, const SchedulerFrameContext& frame,
    qel_formats::world_random::WorldRandom& random, const WanderRootOutlets& outlets = {});

// --- the owner's operations ---------------------------------------------------

// The production transaction id of a frame, as every person's production
// takes it: the counter's value, or 1 for a counter at 0; the counter then
// holds the next id, skipping 0 (after the largest value it holds 1, after a
// counter at 0 it holds 2).
using ordinary_type9_go_to_job_production::take_transaction_id;

// The mass of a callback: the person's pending mass word plus its ten,
// wrapping in 16 bits, a result of 0 taken as 1.
std::uint16_t run_away_callback_mass(std::uint16_t pending);

// Whether the owner stands ready for its next frame with nothing retained
// (the Main-Base abort takes only such owners), and whether it is at rest
// with its frame complete.
bool main_base_abort_compatible(const OrdinaryType9RunAwayProductionOwner& owner);
bool owner_at_rest(const OrdinaryType9RunAwayProductionOwner& owner);

// The owner's authority over the person: the root its pass published while
// that frame's tail runs, else the person's running Run Away graph.
bool post_task_owner_authority_authenticates(const OrdinaryType9RunAwayProductionOwner& owner,
                                             const entity::Entity& person);
// Whether the owner's authority check is the graph check of the current-task
// authority it holds (nothing it hands on or drives speaks first).
bool authority_graph_decides(const OrdinaryType9RunAwayProductionOwner& owner);

// Whether the request a Run Away task left when it ended still describes the
// person's running Run Away root exactly: the person's id and class-10
// context, no component pending, and by the request's kind its Primary
// fleeing task (alone, with its due flag matching 2000 ms) or its Primary
// Shared Retarget walk beside its Secondary Target Acquisition watch, under
// the selected components of that phase.
bool authenticates_root_transition_parts(
    std::uint32_t entity_id, bool optional_runtimes_present, const entity::ActorTasks& tasks,
    const std::optional<entity::OrdinaryType9PendingInitialSelection>& selected,
    const std::optional<entity::OrdinaryType9SelectedRuntimeKind>& selected_kind,
    const entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>& context,
    const OrdinaryType9RunAwayRootTransitionRequest& request);
bool authenticates_root_transition(const entity::Entity& person, const OrdinaryType9RunAwayRootTransitionRequest& request);

// The person's body basis and angle words are still those of `input`, with
// a clean basis.
bool post_task_basis_input_authenticates(const PostTaskBasisInput& input, const entity::Entity& person);

// The controlled-entity snapshots of the store, one per entity in store
// order (the person's own refreshed by the pass that reads them).
std::vector<ordinary_type9_wander_production::OrdinaryType9EntitySnapshot> collect_controlled_entity_snapshots(
    const entity::EntityManager& store);

// The bubble a pending outer tail re-issues, as its spawn record holds it:
// the position (raw / 256, x and z unsigned, y signed), the record's words
// in order and its motion vector (y raised by 400 before scaling).
struct OrdinaryType9RunAwayBubbleObservation {
  std::array<std::uint16_t, 3> position_raw{};
  std::uint32_t spawn_word = 0;
  std::uint8_t spawn_byte = 0;
  std::array<std::int16_t, 3> motion{};
  std::uint8_t surface = 0;
};
struct OrdinaryType9RunAwayBubbleSpawn {
  std::array<float, 3> position{};
  std::uint32_t leading_word = 1;
  std::uint32_t spawn_word = 0;
  std::array<float, 3> motion{};
  std::uint8_t flag = 1;
  std::uint8_t spawn_byte = 0;
  std::uint16_t particle_type = 787;
  std::uint64_t shape_word = 0x0100000000500040;
  std::uint16_t scale = 256;
  std::uint32_t surface_word = 0x20102A00;
  std::uint64_t surface_bytes = 0;  // the birth context's surface byte in every byte
  friend constexpr bool operator==(const OrdinaryType9RunAwayBubbleSpawn&, const OrdinaryType9RunAwayBubbleSpawn&) =
      default;
};
OrdinaryType9RunAwayBubbleSpawn run_away_bubble_reissue(const OrdinaryType9RunAwayBubbleObservation& observation);

// --- what the hand-off shares with the tick ------------------------------------

namespace detail {

OrdinaryType9RunAwayOwnerTick keep(OrdinaryType9RunAwayProductionOwner&& owner, Outcome outcome);
OrdinaryType9RunAwayOwnerTick drop(std::uint32_t id, OrdinaryType9WanderProductionDrop drop);
OrdinaryType9RunAwayOwnerTick block(OrdinaryType9RunAwayProductionOwner&& owner, Block block, std::uint32_t detail = 0,
                                    std::uint32_t second = 0);
// Gives the transition up: the owner's stage becomes the callback failure
// and nothing of the transition stays.
void give_up_transition(OrdinaryType9RunAwayProductionOwner& owner);
// Publishes the frame's basis and hands the frame to its outer tail, which
// reports `retained`.
OrdinaryType9RunAwayOwnerTick publish_post_task_basis(OrdinaryType9RunAwayProductionOwner&& owner,
                                                      entity::EntityManager& store, const PostTaskBasisInput& input,
                                                      const Outcome& retained, const SchedulerFrameContext& frame);
// The class of the program a plan selected.
std::uint8_t selected_class(const ordinary_type9_root_reselection::OrdinaryType9RootReselectionPlan& plan);
// One dispatcher pass over the person's tasks from `from`, with a fresh
// adapter; `preset` is a Run Away publication applied before the pass (the
// root's first dispatch), which arms the fleeing hand-off.
struct RunAwayPass {
  actor_task_dispatcher::ActorTaskDispatchResultOf<selected_run_away_adapter::SelectedRunAwayAdapter> dispatched;
  std::optional<OrdinaryType9RunAwayRootPublication> publication;  // the pass's root result
  Outcome applied;                                                 // what it reports
  std::optional<std::vector<intro2_type9::Candidate>> snapshots;   // the frame's, when a transition deferred
  std::optional<OrdinaryType9RunAwayRetainedPlan> deferred_plan;
  std::optional<OrdinaryType9RunAwayDispatcherContinuation> continuation;
};
RunAwayPass run_pass(entity::EntityManager& store, entity::Entity& person,
                     ordinary_type9_wander_production::SelectedWanderAdapter::Pass&& pass,
                     const qel_formats::terrain::TerrainGrid* terrain, qel_formats::world_random::WorldRandom& random,
                     std::uint64_t& next_transaction_id, actor_task_owner::ActorTaskSlot from,
                     std::optional<OrdinaryType9RunAwayRootPublication> preset);

}  // namespace detail

// Carries out the root transition the owner retained (its stage holds the
// request): the checks of what it rests on against the live person, the
// reselection when no plan is kept, then Wander or Run Away in place (a new
// Run Away root dispatched at once) and Go To Job or Attract Attention by
// the hand-off.
OrdinaryType9RunAwayOwnerTick continue_ordinary_type9_run_away_root_transition_with_allocators(
    OrdinaryType9RunAwayProductionOwner owner, entity::EntityManager& store, const SchedulerFrameContext& frame,
    qel_formats::world_random::WorldRandom& random, const WanderRootOutlets& outlets = {});

}  // namespace qel_game::ordinary_type9_run_away_production
