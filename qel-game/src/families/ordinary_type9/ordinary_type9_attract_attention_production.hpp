#pragma once

// One frame of a person whose root task is Attract Attention, as the
// scheduler ticks its production owner: the entry checks (the person is
// there under the owner's lease), the metadata and scheduler gates, then by
// the owner's phase one dispatcher pass over the person's Candidate/Cue
// graph with the Attract Attention adapter, or one step of the Target Route
// the Candidate handed over to; then the publication of the person's body
// basis and the frame's outer tail. A person that no longer matches what the
// owner holds drops the owner; a step that cannot go on this frame blocks,
// keeping the owner.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "qel_core/recycled_shared.hpp"
#include "qel_formats/terrain.hpp"
#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/guard_location_owner.hpp"
#include "qel_game/families/ordinary_type9/attract_attention.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_attract_attention_initializer.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_attract_attention_predecessor.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_outer_tail.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_root_go_to_job_application.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_root_reselection.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_wander_owner_state.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_wander_production.hpp"
#include "qel_game/families/ordinary_type9/selected_attract_attention_adapter.hpp"
#include "qel_game/families/ordinary_type9/selected_wander_adapter.hpp"
#include "qel_game/scheduler/family_table.hpp"
#include "qel_game/scheduler/owners/ordinary_type9_attract_attention_production_owner.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::ordinary_type9_attract_attention_production {

using selected_attract_attention_adapter::OrdinaryType9AttractAttentionAdapterError;
using selected_attract_attention_adapter::OrdinaryType9AttractAttentionAdapterErrorKind;

enum class OrdinaryType9AttractAttentionDropReason : std::uint8_t {
  EntityUnavailable = 0,
  ActorLeaseChanged = 1,
  InitialOwnerMismatch = 2,
  RootPublicationMismatch = 3,
  PostTaskFrameMismatch = 4,
  PostBasisPublicationMismatch = 5,
  OuterTailStateMismatch = 6,
};

enum class OrdinaryType9AttractAttentionProductionBlock : std::uint8_t {
  PostBasisTailPending = 0,
  RootTransitionPending,
  CallbackFailurePending,
  RemoteSchedulerOwnerUnsupported,
  SchedulerCallbackDisabled,
  NormalSchedulerOwnerStateUnresolved,
  CallbackMassUnavailable,
  SchedulerModeUnresolved,
  SchedulerStateUnresolved,
  RuntimeMetadataUnavailable,
  RuntimeTopologyUnavailable,
  CurrentTerrainUnavailable,
  SelectedComponentRuntimeUnavailable,
  SubARuntimeUnavailable,
  SubATargetSpeedUnresolved,
  ActorAnimationUnavailable,
  PhysicalBodyBasisUnavailable,
  InitialGraphUnavailable,
  InitialOwnerMismatch,
  Cue,
  RootReselection,
  RootWanderPreflight,
  RootGoToJobPreflight,
  RootRunAwayPreflight,
  RootAttractAttentionPreflight,
  AuthoredRunAwayAudioUnresolved,
  AuthoredRunAwayAudioMismatch,
  UnsupportedRootSelection,
  RootTransitionRequestChanged,
  RootTaskVisitsUnavailable,
  ActiveModelUnavailable,
  OuterOwnerStateUnavailable,
  OuterOwner,
  OuterLifecyclePending,
  TargetRoute,
  TargetRouteAdapter,
  TargetRouteWrapperRetired,
  Dispatcher,  // 37
};

// The outcome of one step. Tags 0-37 are the block reasons (a Blocked
// outcome carries its reason in the tag); the rest are the outcome's own.
struct OrdinaryType9AttractAttentionProductionOutcome {
  static constexpr std::uint8_t SCHEDULER_WAITING = 38;
  static constexpr std::uint8_t OUTER_TAIL_COMPLETE = 39;
  static constexpr std::uint8_t TARGET_ROUTE_PUBLISHED = 40;
  static constexpr std::uint8_t ROOT_WANDER_PUBLISHED = 41;
  static constexpr std::uint8_t ROOT_ATTRACT_ATTENTION_PUBLISHED = 42;
  static constexpr std::uint8_t ROOT_ATTRACT_ATTENTION_INITIALIZER_FALLBACK_PUBLISHED = 43;
  static constexpr std::uint8_t ROOT_GO_TO_JOB_PUBLISHED = 44;
  static constexpr std::uint8_t ROOT_GO_TO_JOB_INITIALIZER_FALLBACK_PUBLISHED = 45;
  static constexpr std::uint8_t ROOT_RUN_AWAY_PUBLISHED = 46;
  static constexpr std::uint8_t ROOT_RUN_AWAY_INITIALIZER_FALLBACK_PUBLISHED = 47;
  static constexpr std::uint8_t ROOT_INITIALIZER_FALLBACK_PUBLISHED = 48;
  static constexpr std::uint8_t TARGET_INITIALIZER_FALLBACK_PUBLISHED = 49;
  static constexpr std::uint8_t SURFACE_LIFECYCLE_CLASS14_PUBLISHED = 50;
  static constexpr std::uint8_t DROPPED = 52;
  static constexpr std::uint8_t NONE_PENDING = 53;

  std::uint8_t tag = NONE_PENDING;
  std::uint32_t entity_id = 0;
  // Blocked: the block's payload; OuterTailComplete: the callback's micros;
  // a fallback: the refused setup's place in its root's list.
  std::uint32_t detail = 0;
  // TargetRoutePublished and its fallback: the accepted target; a Go To
  // Job root and its fallback: the walk's.
  std::uint32_t target_id = 0;
  // TargetRoutePublished: the route's final speed; a Wander or Go To Job
  // root: the speed its task was set up with.
  std::int32_t constructor_speed_raw = 0;
  std::optional<OrdinaryType9AttractAttentionDropReason> drop;  // Dropped
  // An Attract Attention root and its fallback: what its transaction did.
  std::optional<ordinary_type9_attract_attention_initializer::OrdinaryType9AttractAttentionCommittedEffects> committed;
  // A Run Away root and its fallback: each setup's word and speed.
  ordinary_type9_run_away_initializer::ConstructorsByPhase constructors_by_phase{};

  static OrdinaryType9AttractAttentionProductionOutcome of(std::uint8_t tag, std::uint32_t id, std::uint32_t detail = 0) {
    OrdinaryType9AttractAttentionProductionOutcome outcome;
    outcome.tag = tag;
    outcome.entity_id = id;
    outcome.detail = detail;
    return outcome;
  }
  static OrdinaryType9AttractAttentionProductionOutcome blocked(std::uint32_t id,
                                                                OrdinaryType9AttractAttentionProductionBlock b,
                                                                std::uint32_t detail = 0) {
    return of(static_cast<std::uint8_t>(b), id, detail);
  }
  static OrdinaryType9AttractAttentionProductionOutcome dropped(std::uint32_t id,
                                                                OrdinaryType9AttractAttentionDropReason d) {
    OrdinaryType9AttractAttentionProductionOutcome outcome = of(DROPPED, id);
    outcome.drop = d;
    return outcome;
  }
  bool is_blocked() const { return tag < SCHEDULER_WAITING; }
  friend constexpr bool operator==(const OrdinaryType9AttractAttentionProductionOutcome&,
                                   const OrdinaryType9AttractAttentionProductionOutcome&) = default;
};

// Refusals a root's task setups may meet, one per setup the person's frame
// can run: the next root's (Wander, Go To Job, Run Away, Attract Attention
// again) and the Target Route a Candidate's hand-off offers. Each answers
// true to refuse; an empty one prepares every setup. The person then runs
// that root's fallback: no task at all.
struct AttractRootSetupChecks {
  ordinary_type9_root_wander_application::AllocationCheck wander = nullptr;
  ordinary_type9_root_go_to_job_application::GoToJobAllocationCheck go_to_job = nullptr;
  ordinary_type9_run_away_initializer::B6C0AllocationCheck run_away = nullptr;
  ordinary_type9_attract_attention_initializer::SetupVeto attract_attention = nullptr;
  bool (*target_route)(const guard_location_owner::acquisition::AttractAttentionRouteDescription&) = nullptr;
};

// What the scheduler hands the tick each frame.
struct AttractAttentionTickContext {
  std::uint32_t elapsed_micros = 0;  // the frame's, clamped by the main loop
  std::uint32_t game_clock = 0;      // in 20 ms ticks
  const qel_formats::terrain::TerrainGrid* terrain = nullptr;  // the current level's
  // Where the attention text goes (kind 16, code 240 only).
  specialized_actor_task_production::Type9ReceiptSink* receipt_sink = nullptr;
  // Where a new root's attention sound goes; none: it is not played.
  world_fx::WorldFx* fx = nullptr;
  // The level records the frame's outer tail reads (the current terrain, the
  // people's model); none: no terrain, and no tail starts.
  const resource_cache::ResourceCache* cache = nullptr;
  // The refusals the frame's setups meet; none (the game's own): every
  // setup is prepared.
  const AttractRootSetupChecks* setup_checks = nullptr;
  // The frame's guard candidates the pass lists for this tick, one per entity
  // in store order; none: a Candidate finds no one to call.
  selected_root_adapter::GuardCandidateSource* attract_candidates = nullptr;
};

// A failure of the people's shared mover, in the Attract Attention adapter's terms.
OrdinaryType9AttractAttentionAdapterError attract_adapter_error_of(
    const ordinary_type9_wander_production::OrdinaryType9WanderAdapterError& error);

// The pass's guard candidates for person `id`'s tick: one per entity in store
// order as the store stands before the tick, built when a Candidate first asks,
// in `storage`. None when the person is not in the store.
std::optional<selected_root_adapter::StoreGuardCandidates> attract_candidates_before_tick(
    const entity::EntityManager& store, std::uint32_t id,
    std::vector<guard_location_owner::acquisition::GuardLocationEntityRef>& storage);

// One of the root sounds a new root asks for; a record marked `end` ends the list.
struct RootSound {
  std::optional<ordinary_type9_attract_attention_initializer::AttractAttentionPositionalSoundRequest> positional_sound;
  bool end = false;
};
using RootSounds = std::vector<RootSound>;

// Plays the list's sounds in order up to its first end marker, each at its
// raw position at the plain rate; the list is used up.
void commit_attract_attention_root_sounds(world_fx::WorldFx& fx, RootSounds sounds);
// The same walk over a list its caller keeps.
void play_attract_attention_root_sounds(world_fx::WorldFx& fx, std::span<const RootSound> sounds);

// Where a root application's attention text and sound go: the text to the
// frame's receipt sink (none: it is not shown), the sound kept for the
// frame's end.
class AttractRootDelivery final : public ordinary_type9_attract_attention_initializer::AttractAttentionDelivery {
 public:
  AttractRootDelivery(specialized_actor_task_production::Type9ReceiptSink* sink, RootSounds& sounds)
      : sink_(sink), sounds_(&sounds) {}
  void resource_text(const ordinary_type9_attract_attention_initializer::AttractAttentionResourceTextRequest& request) override {
    if (sink_ != nullptr) sink_->post(request.event, request.global_resource_id, 0);
  }
  void positional_sound(
      const ordinary_type9_attract_attention_initializer::AttractAttentionPositionalSoundRequest& request) override {
    sounds_->push_back(RootSound{request});
  }

 private:
  specialized_actor_task_production::Type9ReceiptSink* sink_;
  RootSounds* sounds_;
};

// The resource-event sink of a person's root tick in the shipped pass: the
// attract-attention receipt (kind 16, code 240) waits in the store's receipt
// queue, once however often it is posted, until the notifications show it;
// any other event stops the program.
class StoreAttractAttentionReceiptSink final : public specialized_actor_task_production::Type9ReceiptSink {
 public:
  explicit StoreAttractAttentionReceiptSink(entity::EntityManager& store) : store_(&store) {}
  void post(std::uint32_t kind, std::uint32_t code, std::uint32_t value) override;

 private:
  entity::EntityManager* store_;
};

}  // namespace qel_game::ordinary_type9_attract_attention_production

namespace qel_game {

// The person as a root change found it when first tried: what a later
// frame's retry requires to be still the same, or the change no longer
// speaks for the person.
struct OrdinaryType9AttractAttentionRetainedPerson {
  std::uint32_t entity_id = 0;
  entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime> behavior_context;
  entity_collision_state::RetailOptional<entity_behavior::BehaviorSelection> behavior_program;
  std::optional<entity::OrdinaryType9PendingInitialSelection> pending_initial_selection;
  std::optional<entity::OrdinaryType9SelectedRuntimeKind> selection_kind;
  entity_collision_state::RetailRuntimeValue<entity_collision_state::CommonAxisDescriptor> guard_words;
  entity_collision_state::RetailOptional<actor_animation::ActorAnimationController> animation;
  std::array<std::optional<actor_task_owner::ActorTaskId>, 3> slot_tasks{};
  std::array<std::optional<actor_task_dispatcher::ActorTaskRuntime>, 3> slot_states{};

  static OrdinaryType9AttractAttentionRetainedPerson of(const entity::Entity& person);
  // Still live, with no birth or death components, and as recorded: the same
  // behaviour, selection, guard words and animation, and each slot's task
  // still there (not retired) in the state recorded.
  bool still_holds_for(const entity::Entity& person) const;
  friend bool operator==(const OrdinaryType9AttractAttentionRetainedPerson&,
                         const OrdinaryType9AttractAttentionRetainedPerson&) = default;
};

// The publication of a root whose task setup was refused (the next root's,
// or the Target Route a Candidate's hand-off offered): the person runs no
// task, and the publication holds while nothing of it changes.
struct OrdinaryType9AttractAttentionFallbackPublication {
  enum class Kind : std::uint8_t { Wander, GoToJob, RunAway, AttractAttention, TargetRoute };
  Kind kind = Kind::Wander;
  std::uint32_t entity_id = 0;
  entity_collision_state::RetailOptional<entity_behavior::BehaviorSelection> behavior_program;
  entity_behavior::BehaviorContextRuntime context;
  entity::OrdinaryType9PendingInitialSelection selected_components{};
  entity::OrdinaryType9SelectedRuntimeKind selected_kind =
      entity::OrdinaryType9SelectedRuntimeKind::InitializerFailureFallbackPublished;
  entity::SubAPropulsionRuntime sub_a{};
  // A Go To Job fallback's: the person's axis words.
  std::optional<entity_collision_state::CommonAxisDescriptor> actor_common_axis;
  // The behaviour bits the fallback forced off: known and clear.
  std::uint32_t state_mask = entity::state_bit::BEHAVIOR_ENABLE;
  std::uint32_t state_value = 0;

  // The person as the fallback left it; none when the fallback did not keep
  // what its publication records (the program then stops, naming `root`:
  // "fallback", "Go-To-Job fallback", "class-10 fallback", "class-45
  // fallback").
  static OrdinaryType9AttractAttentionFallbackPublication of(const entity::Entity& person, Kind kind);
  // The person is still as published: its id, live with no birth or death
  // components, its program, context, selected components and kind, its
  // axis words (Go To Job), its drive, the forced-off bits, and no task with
  // a state in any slot.
  bool authenticates(const entity::Entity& person) const;
  friend bool operator==(const OrdinaryType9AttractAttentionFallbackPublication&,
                         const OrdinaryType9AttractAttentionFallbackPublication&) = default;
};

// What a retained root change goes on from on a later frame: what was near
// the person in the frame it was retained (one record per entity, in store
// order) and the basis that frame's task step began with.
struct OrdinaryType9AttractAttentionDispatcherContinuation {
  std::vector<ordinary_type9_initial_selection::Candidate> snapshots;
  ordinary_type9_wander_production::PostTaskBasisInput basis{};
  friend bool operator==(const OrdinaryType9AttractAttentionDispatcherContinuation&,
                         const OrdinaryType9AttractAttentionDispatcherContinuation&) = default;
};

struct OrdinaryType9AttractAttentionHeldParts {
  // The person as the retained root change first found it.
  std::optional<OrdinaryType9AttractAttentionRetainedPerson> retained_person;
  // The retained change's frame, for the change's later tries.
  std::optional<OrdinaryType9AttractAttentionDispatcherContinuation> continuation;
  // The plan of a retained root change, kept from the frame it was drawn
  // until a successor is applied, so that a retried change draws no new plan.
  std::optional<ordinary_type9_root_reselection::OrdinaryType9RootReselectionPlan> reselection_plan;
  // The published frame's outer tail, once started.
  std::optional<ordinary_type9_outer_tail::OrdinaryType9OuterTailCustody> outer_tail;
  // The frame's outcome, shown when its tail completes.
  std::optional<ordinary_type9_attract_attention_production::OrdinaryType9AttractAttentionProductionOutcome>
      pending_outcome;
  // The published frame's basis snapshot.
  std::optional<ordinary_type9_wander_production::PostTaskBasisInput> basis;
  // The person's next root (Wander, Go To Job or Run Away), applied by the
  // retained change: it speaks for the person while the change's frame
  // publishes its basis and runs its tail, and the person is handed on to
  // that root's owner once the tail has completed.
  std::optional<OrdinaryType9CurrentTaskAuthority> successor;
  // A root whose setup was refused: the person keeps running under this
  // owner, which has nothing left to run for it.
  std::optional<OrdinaryType9AttractAttentionFallbackPublication> fallback;
  // The owners of the person's Attract graph (its Candidate, when it has
  // one, and its Cue), as the graph was issued; none once its Candidate
  // handed the person over to a route or another root took its place.
  std::optional<ordinary_type9_attract_attention_initializer::AttractAttentionInitialOwners> graph;
  // The Attract Attention root this owner applied again: the person as
  // published, rewritten after each of the owner's own dispatches.
  std::optional<ordinary_type9_attract_attention_predecessor::OrdinaryType9RootAttractAttentionPublicationAuth>
      attract_publication;
};

}  // namespace qel_game

namespace qel_game::ordinary_type9_attract_attention_production {

// The owner's held parts, for reading (an empty record when none are held).
const OrdinaryType9AttractAttentionHeldParts& held_parts_of(const OrdinaryType9AttractAttentionHeld& held);
const OrdinaryType9AttractAttentionHeldParts& held_parts(const OrdinaryType9AttractAttentionProductionOwner& owner);
// The owner's held parts changed by `change`, in a record of the owner's own:
// changed in place when no other owner shares it (so that a frame's changes
// allocate nothing), else a copy.
template <class Change>
void change_held_parts(OrdinaryType9AttractAttentionProductionOwner& owner, Change&& change) {
  if (owner.held.parts != nullptr && owner.held.parts.use_count() == 1) {
    // Made writable by `make_recycled_shared` below and held by this owner alone.
    change(const_cast<OrdinaryType9AttractAttentionHeldParts&>(*owner.held.parts));
    return;
  }
  auto parts = qel_core::make_recycled_shared<OrdinaryType9AttractAttentionHeldParts>(held_parts(owner));
  change(*parts);
  owner.held.parts = std::move(parts);
}

// What an owner adopted from a fresh level-one person's Attract Attention
// production holds: the Candidate and Cue owners that production issued with
// the graph it published.
OrdinaryType9AttractAttentionHeld fresh_level1_attract_attention_held(
    const entity::FreshLevel1Type9InitialProductionOwner& production);

struct OrdinaryType9AttractAttentionOwnerTick {
  std::optional<OrdinaryType9AttractAttentionProductionOwner> owner;  // none: the owner ends
  // The person's next root, applied in place: the owner ends and the person
  // goes on under that root's owner, built from this authority.
  std::optional<OrdinaryType9CurrentTaskAuthority> successor;
  OrdinaryType9AttractAttentionProductionOutcome outcome;
  // A person that died the exploding death in its frame's tail: the owner
  // ends and the person goes on under its exploding task's owner.
  std::optional<Class14ExplodingTaskLease> class14;
};

OrdinaryType9AttractAttentionOwnerTick tick_ordinary_type9_attract_attention_owner_with_random_and_all_allocators(
    OrdinaryType9AttractAttentionProductionOwner owner, entity::EntityManager& store,
    const AttractAttentionTickContext& context, qel_formats::world_random::WorldRandom& random);

// A later frame of an owner whose Attract root was retained: the root's
// change is tried again (the plan it drew, if any, kept), and, once made, the
// frame publishes the new root or goes on into its graph.
OrdinaryType9AttractAttentionOwnerTick continue_retained_root_attract_attention(
    OrdinaryType9AttractAttentionProductionOwner owner, entity::EntityManager& store,
    const AttractAttentionTickContext& context, qel_formats::world_random::WorldRandom& random);

// The walk a person takes to the target its Attract Attention Candidate
// accepted. The Candidate's search handed the person over as it accepted
// (`pending`, what the hand-off left): the Target Route stands in Primary,
// the person's context names the target and its drive has the route's
// speed. Here the person's selected components become the Target Route's and
// the route's owner is formed, with the hand-off's final speed. A hand-off
// whose person fell back instead, or a Primary that no longer holds the
// route the hand-off published, is refused before anything is written.
enum class AcceptedCandidateRefusal : std::uint8_t {
  RouteRefused,
  RouteGone,
};
struct AcceptedCandidateRoute {
  attract_attention::OrdinaryType9AttractAttentionTargetRouteOwner route;
  std::int32_t final_target_speed_raw = 0;
};
std::expected<AcceptedCandidateRoute, AcceptedCandidateRefusal> accepted_candidate_route(
    entity::Entity& person, const selected_root_adapter::OrdinaryType9PendingCandidateRecord& pending,
    std::uint32_t context_auxiliary_at_issuance);

// The same walk when another root's owner drives the Attract Attention root
// (a Wander or Go To Job owner): the person goes on under the Attract
// Attention owner, which runs Target Routes, its authority made with the
// route once the frame's basis is published and its tail run (see
// `hand_person_on`), with the target and the final speed. A route no longer
// the person's is refused before anything is written (`route_gone`).
struct CandidateHandOnRefusal {
  bool route_gone = false;
  ordinary_type9_wander_production::HandOnRefusal refusal{};
};
struct CandidateHandOn {
  ordinary_type9_wander_production::HandOn handed;
  std::uint32_t target_id = 0;
  std::int32_t final_target_speed_raw = 0;
};
std::expected<CandidateHandOn, CandidateHandOnRefusal> hand_person_to_candidate(
    entity::EntityManager& store, entity::Entity& person, std::uint64_t lease, std::uint64_t& next_transaction_id,
    const ordinary_type9_wander_production::SchedulerFrameContext& frame,
    const selected_root_adapter::OrdinaryType9PendingCandidateRecord& pending,
    std::uint32_t context_auxiliary_at_issuance, const ordinary_type9_wander_production::PostTaskBasisInput& input);

// How the driving owner ends its frame on a hand-on: a route no longer the
// person's parks the owner on its dispatcher, naming the pending record's
// kind (`park(kind)`); otherwise the frame ends as every hand-on's does
// (`end_frame_on_hand_on`), publishing the Target Route with its target and
// final speed.
template <class Tick, class Drop, class Block, class Outcome, class Park>
Tick end_frame_on_candidate_hand_on(std::expected<CandidateHandOn, CandidateHandOnRefusal> handed,
                                    std::uint32_t owner_id, std::uint32_t pending_kind, Park&& park) {
  namespace wp = ordinary_type9_wander_production;
  if (!handed && handed.error().route_gone) return park(pending_kind);
  Outcome published = Outcome::of(Outcome::Kind::RootAttractAttentionTargetRoutePublished, owner_id);
  if (!handed) return wp::end_frame_on_hand_on<Tick, Drop, Block>(std::unexpected(handed.error().refusal), published);
  published.target_id = handed->target_id;
  published.constructor_speed_raw = handed->final_target_speed_raw;
  return wp::end_frame_on_hand_on<Tick, Drop, Block>(std::move(handed->handed), published);
}

// The next production transaction id: the counter's value (0 read as 1); the
// counter moves on by one and from its largest value to 1, never to 0.
std::uint64_t take_transaction_id(std::uint64_t& next_transaction_id);

// The outer tail of a published frame: a transaction id taken from the
// owner's counter, the tail's transaction started on the person over the
// level's terrain and driven, and its end kept by `retain_outer_tail_drive`.
// A start refused for want of terrain, of a person's model or of a settled
// person keeps the owner as it is (the next frame starts again); a
// transaction that refuses the person's basis drops it.
// Without level records or world effects no tail can start: the start is
// refused as for want of terrain.
OrdinaryType9AttractAttentionOwnerTick start_outer_tail_after_published_basis(
    entity::EntityManager& store, OrdinaryType9AttractAttentionProductionOwner owner,
    const resource_cache::ResourceCache* cache, world_fx::WorldFx* fx);

// What the owner keeps of a driven tail: a tail that ended as the person now
// stands shows the frame's held outcome; one that waits (for a bubble's
// terrain, for the person's death, or stopped on a block of its
// transaction) keeps the owner blocked with it; a person that died its
// exploding death ends the owner; a tail refused, or ended on a person that
// no longer is what it left, drops it.
OrdinaryType9AttractAttentionOwnerTick retain_outer_tail_drive(entity::EntityManager& store,
                                                               OrdinaryType9AttractAttentionProductionOwner owner,
                                                               ordinary_type9_outer_tail::OrdinaryType9OuterTailCustody drive);

// The published frame's basis: checked against the person, then written; a
// publication that no longer holds drops the owner before anything is written.
// The frame's outer tail follows over the context's level records, with
// `pending` held back until it completes.
OrdinaryType9AttractAttentionOwnerTick publish_post_task_basis(
    entity::EntityManager& store, OrdinaryType9AttractAttentionProductionOwner owner,
    const ordinary_type9_wander_production::PostTaskBasisInput& snapshot,
    const OrdinaryType9AttractAttentionProductionOutcome& pending, const AttractAttentionTickContext& context);

// Whether the owner still speaks for the live person: the person's Target
// Route toward the owner's target, the root publication the owner holds, or
// else its Attract graph, whose Candidate and Cue owners still validate.
bool post_task_owner_authority_authenticates(const OrdinaryType9AttractAttentionProductionOwner& owner,
                                             const entity::Entity& person,
                                             const entity::EntityTypeRuntimeMetadata& metadata);

// The owner between its frames, with its frame complete.
bool owner_at_rest(const OrdinaryType9AttractAttentionProductionOwner& owner);

// Whether the owner's visit of this frame is complete: its published frame's
// tail observed, or a dispatching phase with no tail under way.
bool visit_complete(const OrdinaryType9AttractAttentionProductionOwner& owner);

// The lease of the owner's completed visit, while the live person is still
// the one the owner speaks for, the store holds the people's metadata and the
// owner's lease is the current one.
std::optional<ActorLease> completed_visit_lease(const OrdinaryType9AttractAttentionProductionOwner& owner,
                                                const entity::EntityManager& store);

// A hit on a person whose visit is complete takes the owner: its Target Route,
// or else its Candidate/Cue graph, becomes the person's current task, with the
// owner's transaction counter as the lease word. A refused conversion hands
// the owner back as it was.
std::expected<specialized_actor_task_production::CompletedNativeHit, OrdinaryType9AttractAttentionProductionOwner>
into_completed_native_hit(OrdinaryType9AttractAttentionProductionOwner owner, const entity::EntityManager& store);

// Whether the owner holds nothing but the person's initial graph: the only
// owner the Main Base's abort may take.
bool main_base_abort_compatible(const OrdinaryType9AttractAttentionProductionOwner& owner);

// Whether the owner's graph still stands on the person: the owner holds one,
// the Attract Attention root it applied (if any) still stands, else its
// authority's identity (when it has one) still holds, and the graph's
// Candidate (when it has one) and Cue owners validate against the person
// and the people's metadata.
bool initial_graph_authenticates(const OrdinaryType9AttractAttentionProductionOwner& owner, const entity::Entity& person,
                                 const entity::EntityTypeRuntimeMetadata& metadata);

// The task states of the Primary, Secondary and Tertiary slots, in that
// order, each copied (none for an empty slot).
std::array<std::optional<actor_task_dispatcher::ActorTaskRuntime>, 3> live_task_snapshot(const entity::ActorTasks& tasks);

// The owner's copy for the Main Base's abort transaction: equal to it, with
// the transaction counter copied, not advanced.
OrdinaryType9AttractAttentionProductionOwner fork_for_main_base_abort_transaction(
    const OrdinaryType9AttractAttentionProductionOwner& owner);

// The family's entry in the scheduler's family table.
class OrdinaryType9AttractAttentionFamily final
    : public specialized_actor_task_production::SpecializedActorTaskFamilyOperations {
 public:
  specialized_actor_task_production::SpecializedActorTaskFamily family() const override;
  specialized_actor_task_production::FamilyTickResult tick(
      entity::EntityManager& store, specialized_actor_task_production::SpecializedActorTaskOwner&& owner,
      specialized_actor_task_production::FamilyTickContext& context) const override;
  bool completed_boundary(const specialized_actor_task_production::SpecializedActorTaskOwner& owner,
                          const entity::EntityManager& store) const override;
  std::expected<specialized_actor_task_production::CompletedNativeHit,
                specialized_actor_task_production::SpecializedActorTaskOwner>
  into_completed_native_hit(specialized_actor_task_production::SpecializedActorTaskOwner owner,
                            const entity::EntityManager& store) const override;
  specialized_actor_task_production::MainBaseAbortOwnerState main_base_abort_state(
      const specialized_actor_task_production::SpecializedActorTaskOwner& owner) const override;
  specialized_actor_task_production::SpecializedActorTaskOwner fork(
      const specialized_actor_task_production::SpecializedActorTaskOwner& owner) const override;
};
const OrdinaryType9AttractAttentionFamily& shipped_ordinary_type9_attract_attention_family();

}  // namespace qel_game::ordinary_type9_attract_attention_production
