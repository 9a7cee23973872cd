#pragma once

// The Wander root's side of the people's task dispatcher: what one dispatcher
// pass over a wandering person's task slots is lent. It moves the person by
// one frame of the people's mover for the visited task, holds what a root
// transition in the pass publishes, and refuses, as unreachable, the task
// families that a Wander root never dispatches. The dispatcher's served hooks
// (the Wander task's end, the Attract Attention candidate and cue, the
// fleeing hand-off) and the root transition at the Wander task's end live
// beside the dispatcher; the borrowed parts of the person are reached
// through `person()`.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "qel_core/fatal.hpp"
#include "qel_formats/terrain.hpp"
#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/families/common/actor_task_dispatcher/adapter.hpp"
#include "qel_game/families/common/actor_task_dispatcher/visitor.hpp"
#include "qel_game/families/common/common_mover/actor_abdi.hpp"
#include "qel_game/families/common/guard_location_owner.hpp"
#include "qel_game/families/common/search_attack.hpp"
#include "qel_game/families/common/wander_near_location.hpp"
#include "qel_game/families/ordinary_type9/intro2_type9.hpp"
#include "qel_game/families/ordinary_type9/selected_root_adapter.hpp"
#include "qel_game/families/ordinary_type9/selected_wander_root_transition.hpp"
#include "qel_game/scheduler/task_states/run_away_task_state.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_live.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_wander_publication.hpp"

namespace qel_game::ordinary_type9_wander_production {

// What the mover reads of the entity a task tracks, as it stands in the
// store during the person's frame.
struct OrdinaryType9EntitySnapshot {
  // The entity's scheduler state: its three timers and its mode.
  entity_collision_state::RetailRuntimeValue<std::uint32_t> scheduler_clock;
  entity_collision_state::RetailRuntimeValue<std::uint32_t> scheduler_step_timer;
  entity_collision_state::RetailRuntimeValue<std::uint32_t> scheduler_secondary_timer;
  entity::SchedulerMode scheduler_mode;
  std::uint32_t state_value = 0;
  std::uint32_t state_known_mask = 0;
  std::uint32_t id = 0;
  std::uint32_t entity_type = 0;
  std::uint32_t capability_flags = 0;
  std::array<std::uint16_t, 3> position_raw{};
  std::array<std::uint16_t, 3> velocity_raw{};
  std::uint8_t live = 0;
  friend bool operator==(const OrdinaryType9EntitySnapshot&, const OrdinaryType9EntitySnapshot&) = default;
};

OrdinaryType9EntitySnapshot entity_snapshot(const entity::Entity& entity);

// The lists a pass builds of the store's entities when a step asks for them
// (a reselection's candidates, a target search's records, an Attract
// Attention candidate search): one record per entity in store order. The
// storage outlives the pass, so a frame that needs them allocates nothing
// once it has grown to the store's size, and a frame that does not (a
// person walking on) builds none.
struct OrdinaryType9WanderFrameLists {
  std::vector<intro2_type9::Candidate> candidates;
  std::vector<search_attack::SearchAttackCandidate> search_records;
  std::vector<guard_location_owner::acquisition::GuardLocationEntityRef> guard_candidates;
};

// The byte tag of a failure of the adapter, in this order.
enum class OrdinaryType9WanderAdapterErrorKind : std::uint8_t {
  TargetAcquisition,
  AttractAttentionCandidate,
  AttractAttentionCandidateLeaseChanged,
  AttractAttentionCueLeaseChanged,
  RuntimeMetadataUnavailable,
  RuntimeTopologyUnavailable,
  CurrentTerrainUnavailable,
  ActorCommonAxisDescriptorUnavailable,
  ActorCommonAxisDescriptorMismatch,
  SelectedComponentRuntimeUnavailable,
  SubARuntimeUnavailable,
  SubATargetSpeedUnresolved,
  ActorAnimationUnavailable,
  PhysicalBodyBasisUnavailable,
  TransitionGateUnresolved,
  CommonMoverFrameBlocked,
  CommonMoverCommitBlocked,
  TargetStateUnresolved,
  TargetPositionUnavailable,
};

// A failure with what it reports: the mover's block reason (frame blocked:
// the live frame's code), its commit report (commit blocked: 0 the receipt
// does not name the visited task, 1 the applied state is not the planned
// one), or the failed step's own code.
struct OrdinaryType9WanderAdapterError {
  OrdinaryType9WanderAdapterErrorKind kind = OrdinaryType9WanderAdapterErrorKind::TargetAcquisition;
  std::uint32_t detail = 0;
  friend constexpr bool operator==(const OrdinaryType9WanderAdapterError&,
                                   const OrdinaryType9WanderAdapterError&) = default;
};

// Asked with the suffix word of each task a root application is about to
// install; true refuses the allocation. Every check this system builds grants.
using ordinary_type9_root_wander_application::AllocationCheck;

class SelectedWanderAdapter
    : public selected_root_adapter::SelectedRootRefusals<
          SelectedWanderAdapter, OrdinaryType9WanderAdapterError,
          selected_wander_root_transition::OrdinaryType9WanderDeferredRootTransition> {
 public:
  using AdapterError = OrdinaryType9WanderAdapterError;
  using DeferredRootTransition = selected_wander_root_transition::OrdinaryType9WanderDeferredRootTransition;
  using Transition = actor_task_dispatcher::ActorTaskTransitionResult<DeferredRootTransition, AdapterError>;
  using Owner = entity::ActorTasks;
  using Visit = actor_task_owner::ActorTaskVisit;
  using Prefix = actor_task_dispatcher::ActorTaskCallbackPrefix;
  using RawPositionWords = wander_near_location::RawPositionWords;

  // What the tick lends for one pass besides the person, the world and the
  // owner's transaction counter.
  struct Pass {
    std::uint32_t entity_id = 0;
    std::uint32_t credited_micros = 0;
    bool fresh_callback = false;
    std::array<std::uint32_t, 2> mover_frame_words{};
    OrdinaryType9RootWanderEntityFacts root_facts{};
    RawPositionWords position_raw{};
    // The person's type row of the store (nothing in play writes the rows).
    const entity::EntityTypeRuntimeMetadata* metadata = nullptr;
    std::optional<common_mover::actor_abdi::ActorAbdiTopology> topology;
  };

  // `person` lives in `store`; the lists are refilled when a step asks.
  SelectedWanderAdapter(Pass&& pass, entity::Entity& person, const entity::EntityManager& store,
                        OrdinaryType9WanderFrameLists& lists, const qel_formats::terrain::TerrainGrid* terrain,
                        qel_formats::world_random::WorldRandom& random, std::uint64_t& next_transaction_id);

  // Services lent to the steps.
  qel_formats::world_random::WorldRandom& world_random();
  RawPositionWords current_raw_position() const;
  std::uint32_t controlled_actor_id() const;
  [[noreturn]] void refuse_family(actor_task_dispatcher::ActorTaskRuntimeFamily family);

  // One frame of the people's mover for the visited task (`task_id` in
  // `slot`) toward `target` (which it updates on commit); the frame commits
  // only under a receipt naming that task. Success is the mover's status
  // byte: 0 the person moved (its heading and velocity are written back), 1
  // the tracked target has finished.
  std::expected<std::uint8_t, AdapterError> run_common_mover(actor_task_owner::ActorTaskId task_id,
                                                              actor_task_owner::ActorTaskSlot slot,
                                                              wander_near_location::WanderNearPrivateState& target,
                                                              std::uint8_t mode);

  // The served families' hooks.
  std::expected<actor_task_dispatcher::WanderMoverCompletion, AdapterError> ordinary_wander_callback(Owner& owner,
                                                                                                     Visit visit,
                                                                                                     Prefix& prefix);
  Transition ordinary_wander_transition(Owner& owner, const actor_task_dispatcher::OrdinaryType9WanderTransitionRequest& r);
  actor_task_dispatcher::AttractAttentionCandidateCallbackOutcome<AdapterError> attract_attention_callback(
      Owner& owner, Visit visit, Prefix& prefix, std::uint32_t word);
  Transition attract_attention_cue_transition(Owner& owner,
                                              const actor_task_dispatcher::AttractAttentionCueTransitionRequest& r);
  std::span<const search_attack::SearchAttackCandidate> search_snapshot();
  // A Target Acquisition step's search: over the store in place, the
  // person's record as the pass began, when the store holds the person as
  // the one of `searcher_id` (then the search finds what it would in the
  // list); else over the list. Nothing in the store but the person changes
  // in the pass.
  std::expected<search_attack::TargetAcquisitionCallbackResult, search_attack::SearchAttackAcquisitionError>
  search_target(std::uint32_t radius, std::uint32_t filter, std::uint32_t searcher_id);
  std::expected<search_attack::TargetAcquisitionCallbackResult, search_attack::SearchAttackAcquisitionError>
  search_target(std::uint32_t radius, std::uint32_t filter) {
    return search_target(radius, filter, controlled_actor_id());
  }
  AdapterError target_acquisition_failure(const search_attack::SearchAttackAcquisitionError& e) const;
  search_attack::TargetAcquisitionCallbackResult fleeing_handoff(Owner& owner, Visit visit,
                                                                 const search_attack::SearchAttackTarget& threat);
  actor_task_dispatcher::GuardLocationAcquisitionCallbackOutcome<AdapterError> guard_location_acquisition_callback(
      Owner& owner, Visit visit);
  Transition shared_retarget_transition(Owner& owner, const actor_task_dispatcher::SharedRetargetTransitionRequest& r);
  // The families a Wander root never runs stop with its refusal (the base's hooks).

  // The root transitions: at the end of the Wander task, and at the end of
  // an Attract Attention follow-up's task (`origin` names which).
  Transition apply_root_transition(Owner& owner, const actor_task_dispatcher::OrdinaryType9WanderTransitionRequest& r);
  Transition run_root_transition(Owner& owner, const selected_wander_root_transition::WanderRootTransitionRequest* request,
                                 std::uint8_t resume_slot);
  Transition apply_attract_origin_root_transition(Owner& owner, std::uint8_t origin);

  // The person and the frame's view of the world.
  const Pass& pass() const { return pass_; }
  entity::Entity& person() { return *person_; }
  const qel_formats::terrain::TerrainGrid* terrain() const { return terrain_; }
  // The reselection's candidates, one per entity of the store, the person's
  // own as it stood when the pass began.
  std::span<const intro2_type9::Candidate> candidate_snapshots();
  // The store read in place as the list `candidate_snapshots` would give,
  // while no list was built in the pass and the store's first entity of the
  // person's id is the person; none otherwise.
  std::optional<ordinary_type9_initial_selection::StoreNearbyView> candidates_in_store() const;

  // The Attract Attention candidate record of a root that switched to
  // Attract Attention in the pass: its Candidate and Cue tasks are served
  // against it.
  std::optional<actor_task_dispatcher::OrdinaryType9AttractAttentionCandidateOwner> attract_candidate;
  // The hand-off an accepted candidate makes (none: the search only names
  // whom it found), and what it left for the owner once the pass is over.
  guard_location_owner::acquisition::AttractAttentionHandoff* candidate_handoff = nullptr;
  selected_root_adapter::OrdinaryType9PendingCandidateRecord pending_candidate{};

  // Filled by the tick for the pass.
  std::array<std::optional<actor_task_owner::ActorTaskVisit>, 3> root_task_visits{};
  // How the person's animation runs in its mover frames: neutral for a
  // wandering person; a root that lends this mover may ask for its own.
  ordinary_type9_live::LiveAnimationPolicy animation_policy = ordinary_type9_live::LiveAnimationPolicy::Neutral;
  // The allocation checks of the Wander, Go To Job, Run Away and Attract
  // Attention applications and of the candidate hook.
  std::array<AllocationCheck, 5> allocation_checks{
      ordinary_type9_root_wander_application::grants_every_allocation,
      ordinary_type9_root_wander_application::grants_every_allocation,
      ordinary_type9_root_wander_application::grants_every_allocation,
      ordinary_type9_root_wander_application::grants_every_allocation,
      ordinary_type9_root_wander_application::grants_every_allocation};

  // The two result slots of the pass, its queued root sounds and the sound
  // a Run Away application authored.
  std::optional<selected_wander_root_transition::OrdinaryType9WanderRootCompletion> completion;
  std::optional<OrdinaryType9TargetRoutePublication> target_route_publication;
  // What the Wander application of a root transition in the pass published.
  std::optional<OrdinaryType9WanderRootPublication> applied_publication;
  OrdinaryType9WanderConstructorEvidence applied_constructor{};
  std::uint8_t applied_failure_entry = 0;
  // Set when a root transition in the pass chose Run Away, Go To Job or
  // Attract Attention: the pass hands that root, planned and checked, to its
  // owner, which applies it in the same frame.
  bool root_left_to_owner = false;
  std::vector<std::uint16_t> root_sounds;
  std::optional<RunAwayAuthoredAudio> authored_run_away_audio;

 private:
  // What the pass's steps read of the other entities and of the person as
  // the pass began (a step may move the person before a later one reads).
  OrdinaryType9EntitySnapshot tracked_snapshot(std::uint32_t handle) const;

  Pass pass_;
  entity::Entity* person_;
  const entity::EntityManager* store_;
  OrdinaryType9WanderFrameLists* lists_;
  OrdinaryType9EntitySnapshot own_snapshot_;
  intro2_type9::Candidate own_candidate_;
  search_attack::SearchAttackCandidate own_search_record_;
  bool candidates_built_ = false;
  bool search_records_built_ = false;
  const qel_formats::terrain::TerrainGrid* terrain_;
  qel_formats::world_random::WorldRandom* random_;
  std::uint64_t* next_transaction_id_;
};

// The search records of a person's pass as its mover frame gives them, for
// the adapter of another root that dispatches in the same pass.
class PassSearchRecords final : public selected_root_adapter::SearchRecordSource {
 public:
  explicit PassSearchRecords(SelectedWanderAdapter& frame) : frame_(frame) {}
  std::span<const search_attack::SearchAttackCandidate> search_records() override { return frame_.search_snapshot(); }
  Acquisition search_target(std::uint32_t radius, std::uint32_t filter, std::uint32_t searcher_id) override {
    return frame_.search_target(radius, filter, searcher_id);
  }

 private:
  SelectedWanderAdapter& frame_;
};

// A person's Sub-D frame owner as its selected components keep it, and back.
common_mover::sub_d::Type9SubDFrameOwner sub_d_owner_of(const entity::OrdinaryType9PendingInitialSelection& selection);
void store_sub_d_owner(const common_mover::sub_d::Type9SubDFrameOwner& owner,
                       entity::OrdinaryType9PendingInitialSelection& selection);

}  // namespace qel_game::ordinary_type9_wander_production
