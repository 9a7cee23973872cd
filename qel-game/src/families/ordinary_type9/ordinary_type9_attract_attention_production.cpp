#include "qel_game/families/ordinary_type9/ordinary_type9_attract_attention_production.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <vector>

#include "qel_core/fatal.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/actor_task_dispatcher/entry.hpp"
#include "qel_game/families/common/common_mover/actor_abdi.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_attract_attention_initializer.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_current_task.hpp"
#include "qel_game/families/ordinary_type9/go_to_job.hpp"
#include "qel_game/families/ordinary_type9/intro2_type9.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_root_attract_attention_application.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_root_go_to_job_application.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_root_run_away_application.hpp"
#include "qel_game/families/ordinary_type9/selected_wander_root_transition.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_units.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_wander_production.hpp"
#include "qel_game/families/ordinary_type9/selected_wander_adapter.hpp"
#include "qel_game/population/environment.hpp"
#include "qel_game/presentation/gameplay_notifications.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::ordinary_type9_attract_attention_production {

namespace {

namespace sched = specialized_actor_task_production;
namespace acq = guard_location_owner::acquisition;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using Block = OrdinaryType9AttractAttentionProductionBlock;
using Drop = OrdinaryType9AttractAttentionDropReason;
using Outcome = OrdinaryType9AttractAttentionProductionOutcome;
using Phase = OrdinaryType9AttractAttentionOwnerPhase;
using Owner = OrdinaryType9AttractAttentionProductionOwner;

// A Target Route owner's record, shared and compared by contents; made
// writable in recycled storage, so that its owner may change it in place
// while it holds it alone and a new route takes a block one let go.
std::shared_ptr<const attract_attention::OrdinaryType9AttractAttentionTargetRouteOwner> ap_route_record(
    const attract_attention::OrdinaryType9AttractAttentionTargetRouteOwner& route) {
  return qel_core::make_recycled_shared<attract_attention::OrdinaryType9AttractAttentionTargetRouteOwner>(route);
}
using Tick = OrdinaryType9AttractAttentionOwnerTick;
using Adapter = selected_attract_attention_adapter::SelectedAttractAttentionAdapter;
using AdapterError = OrdinaryType9AttractAttentionAdapterError;
using WanderError = ordinary_type9_wander_production::OrdinaryType9WanderAdapterErrorKind;
using ordinary_type9_wander_production::PostTaskBasisInput;

constexpr std::uint32_t PERSON_TYPE = 9;
constexpr std::size_t METADATA_RECORDS = PERSON_TYPE + 1;
constexpr sched::SpecializedActorTaskFamily ATTRACT_FAMILY = sched::SpecializedActorTaskFamily::OrdinaryType9AttractAttention;

Tick ap_keep(Owner owner, Outcome outcome) { return {std::move(owner), std::nullopt, outcome, std::nullopt}; }
Tick ap_drop(std::uint32_t id, Drop drop) { return {std::nullopt, std::nullopt, Outcome::dropped(id, drop), std::nullopt}; }
Tick ap_block(Owner owner, Block block, std::uint32_t detail = 0) {
  const std::uint32_t id = owner.entity_id;
  return {std::move(owner), std::nullopt, Outcome::blocked(id, block, detail), std::nullopt};
}
Tick ap_park(Owner owner, Block block, std::uint32_t detail = 0) {
  owner.phase = Phase::CallbackFailurePending;
  return ap_block(std::move(owner), block, detail);
}

// Whether the owner holds a publication for the person's root: its Target
// Route, the next root's, or the Attract Attention root it applied again.
bool ap_holds_publication(const Owner& owner) {
  const OrdinaryType9AttractAttentionHeldParts& held = held_parts(owner);
  return owner.target_route.has_value() || held.successor.has_value() || held.fallback.has_value() ||
         held.attract_publication.has_value();
}

// The owner's Target Route still names the person's route toward its target,
// under the authority the owner was built with (when it has one).
bool ap_route_publication_holds(const Owner& owner, const entity::Entity& person) {
  if (person.id != owner.entity_id || person.live != 1 || !owner.target_route || !owner.target_route->owner) return false;
  if (owner.authority && !ordinary_type9_current_task::authenticates_identity(*owner.authority, person)) return false;
  return attract_attention::validate_target_publication(*owner.target_route->owner, person);
}

using GraphOwners = ordinary_type9_attract_attention_initializer::AttractAttentionInitialOwners;

// The owners of an Attract graph of these tasks, issued under the context's
// target and auxiliary words; the search and the axis are the root's own.
GraphOwners ap_graph_owners(std::uint32_t id, actor_task_owner::ActorTaskId primary,
                            std::optional<actor_task_owner::ActorTaskId> candidate, actor_task_owner::ActorTaskId cue,
                            std::optional<std::uint32_t> target, std::uint32_t auxiliary) {
  using namespace attract_attention;
  const entity_collision_state::CommonAxisDescriptor axis{SEARCH_RANGE, SEARCH_FILTER};
  GraphOwners owners;
  if (candidate) {
    owners.candidate = OrdinaryType9AttractAttentionCandidateOwner{
        id, {ActorTaskSlot::Secondary, *candidate}, {static_cast<std::uint32_t>(SEARCH_RANGE), SEARCH_FILTER},
        target, auxiliary, axis};
  }
  owners.cue = OrdinaryType9AttractAttentionCueOwner{id, primary, candidate, {ActorTaskSlot::Tertiary, cue}, target,
                                                     auxiliary, axis};
  return owners;
}

// The person's next root took the place of its Attract graph: the graph's
// owners and the Attract Attention root the owner applied are let go.
void ap_release_graph(OrdinaryType9AttractAttentionHeldParts& h) {
  h.graph.reset();
  h.attract_publication.reset();
}

// After the owner's own dispatch: the Attract Attention root it applied, if
// any, takes in what the dispatch changed; false when the person no longer
// carries that root.
bool ap_refresh_publication(Owner& owner, const entity::Entity& person) {
  if (!held_parts(owner).attract_publication) return true;
  bool refreshed = false;
  change_held_parts(owner, [&](OrdinaryType9AttractAttentionHeldParts& h) {
    refreshed = h.attract_publication->refresh_after_owned_dispatch(person);
  });
  return refreshed;
}

// The people's type row, when the store holds it.
const entity::EntityTypeRuntimeMetadata* ap_metadata(const entity::EntityManager& store) {
  return store.type_metadata.size() < METADATA_RECORDS ? nullptr : &store.type_metadata[PERSON_TYPE];
}

}  // namespace

OrdinaryType9AttractAttentionAdapterError attract_adapter_error_of(
    const ordinary_type9_wander_production::OrdinaryType9WanderAdapterError& e) {
  using K = OrdinaryType9AttractAttentionAdapterErrorKind;
  // By the Wander adapter's kinds, in their order.
  constexpr std::array<K, 19> KIND_OF{
      K::TargetAcquisition,          K::Candidate,
      K::CandidateLeaseChanged,      K::CueLeaseChanged,
      K::RuntimeMetadataUnavailable, K::RuntimeTopologyUnavailable,
      K::CurrentTerrainUnavailable,  K::ActorCommonAxisDescriptorUnavailable,
      K::ActorCommonAxisDescriptorMismatch, K::SelectedComponentRuntimeUnavailable,
      K::SubARuntimeUnavailable,     K::SubATargetSpeedUnresolved,
      K::ActorAnimationUnavailable,  K::PhysicalBodyBasisUnavailable,
      K::TransitionGateUnresolved,   K::CommonMoverFrameBlocked,
      K::CommonMoverCommitBlocked,   K::TargetStateUnresolved,
      K::TargetPositionUnavailable};
  static_assert(static_cast<std::size_t>(WanderError::TargetPositionUnavailable) + 1 == KIND_OF.size());
  AdapterError error = AdapterError::of(KIND_OF.at(static_cast<std::size_t>(e.kind)));
  switch (error.kind) {
    case K::TargetAcquisition: error.acquisition = e.detail; break;
    case K::Candidate:
      error.candidate.kind = static_cast<attract_attention::OrdinaryType9AttractAttentionCandidateTickErrorKind>(e.detail);
      break;
    case K::ActorCommonAxisDescriptorMismatch: error.actual = e.detail; break;
    case K::CommonMoverFrameBlocked:
    case K::CommonMoverCommitBlocked: error.mover_block = e.detail; break;
    case K::TargetStateUnresolved:
    case K::TargetPositionUnavailable: error.target_id = e.detail; break;
    default: break;
  }
  return error;
}

namespace {

// The block a failed scheduler gate reports, in this root's reasons.
Block ap_gate_block(ordinary_type9_wander_production::OrdinaryType9WanderProductionBlock b) {
  using W = ordinary_type9_wander_production::OrdinaryType9WanderProductionBlock;
  switch (b) {
    case W::RemoteSchedulerOwnerUnsupported: return Block::RemoteSchedulerOwnerUnsupported;
    case W::SchedulerCallbackDisabled: return Block::SchedulerCallbackDisabled;
    case W::NormalSchedulerOwnerStateUnresolved: return Block::NormalSchedulerOwnerStateUnresolved;
    case W::CallbackMassUnavailable: return Block::CallbackMassUnavailable;
    case W::SchedulerModeUnresolved: return Block::SchedulerModeUnresolved;
    default: return Block::SchedulerStateUnresolved;
  }
}

// The task family in a slot of the person's graph, when a live task holds one.
std::optional<ActorTaskRuntimeFamily> ap_family(const entity::Entity& person, ActorTaskSlot slot) {
  const auto id = person.actor_tasks.task_in_slot(slot);
  if (!id) return std::nullopt;
  const auto* wrapper = person.actor_tasks.wrappers().find(*id);
  if (wrapper == nullptr || !wrapper->flags.alive || !wrapper->state) return std::nullopt;
  return wrapper->state->family();
}

const entity_behavior::BehaviorContextRuntime* ap_context(const entity::Entity& person) {
  const auto* known = person.behavior_context.known_value();
  return known != nullptr && *known ? &**known : nullptr;
}

// The person's live Attract graph: a local wander in Primary, a Candidate or
// nothing in Secondary, the Cue in Tertiary, under the class-45 context.
bool ap_runs_attract_graph(const entity::Entity& person) {
  const auto* c = ap_context(person);
  if (c == nullptr || !attract_attention::is_initial_attract_context(*c)) return false;
  if (ap_family(person, ActorTaskSlot::Tertiary) != ActorTaskRuntimeFamily::AttractAttentionCue) return false;
  const auto secondary = ap_family(person, ActorTaskSlot::Secondary);
  if (person.actor_tasks.task_in_slot(ActorTaskSlot::Secondary) &&
      secondary != ActorTaskRuntimeFamily::AttractAttentionCandidate) {
    return false;
  }
  return ap_family(person, ActorTaskSlot::Primary) == ActorTaskRuntimeFamily::SharedRetarget;
}

// The owners of the person's live Attract graph, issued as the person now
// stands, for an owner handed none: one the scheduler built from the
// person's current task, or rebuilt after the Main Base's abort.
std::optional<GraphOwners> ap_live_graph_owners(const entity::Entity& person) {
  if (!ap_runs_attract_graph(person)) return std::nullopt;
  const entity_behavior::BehaviorContextRuntime& c = *ap_context(person);
  const entity::ActorTasks& tasks = person.actor_tasks;
  return ap_graph_owners(person.id, *tasks.task_in_slot(ActorTaskSlot::Primary),
                         tasks.task_in_slot(ActorTaskSlot::Secondary), *tasks.task_in_slot(ActorTaskSlot::Tertiary),
                         *c.target_handle_at_0x08.known_value(), *c.auxiliary_word_at_0x0c.known_value());
}

// The people's mover for the adapter's hooks and the Target Route: one frame
// of the shared selected-person mover run, failures in this root's codes.
class AttractPersonMover final : public selected_root_adapter::PersonCommonMover<AdapterError> {
 public:
  explicit AttractPersonMover(ordinary_type9_wander_production::SelectedWanderAdapter& host) : host_(&host) {}
  std::expected<std::uint8_t, AdapterError> run(actor_task_owner::ActorTaskId task_id, ActorTaskSlot slot,
                                                wander_near_location::WanderNearPrivateState& target,
                                                std::uint8_t mode) override {
    auto status = host_->run_common_mover(task_id, slot, target, mode);
    if (!status) return std::unexpected(attract_adapter_error_of(status.error()));
    return *status;
  }

 private:
  ordinary_type9_wander_production::SelectedWanderAdapter* host_;
};

// The entity the person's Target Route tracks (0: none), as its step reads it.
std::uint32_t ap_route_tracked_entity(const entity::Entity& person,
                                      const attract_attention::OrdinaryType9AttractAttentionTargetRouteOwner& route) {
  const auto* state = person.actor_tasks.state_in_slot(ActorTaskSlot::Primary);
  if (state == nullptr || person.actor_tasks.task_in_slot(ActorTaskSlot::Primary) != route.primary_task_id) return 0;
  const auto* task = state->get_if<ActorTaskRuntimeFamily::AttractAttentionTargetRoute>();
  return task != nullptr ? task->private_state.tracked_entity_handle : 0;
}

// The root transition at the end of the Cue or the local wander: handed to
// the owner, which keeps it retained until its application is run.
class RetainingRootTransition final : public selected_attract_attention_adapter::AttractAttentionRootTransition {
 public:
  selected_attract_attention_adapter::AttractAttentionRootTransitionResult apply_root_transition(
      entity::ActorTasks&, std::uint8_t continue_slot) override {
    selected_attract_attention_adapter::AttractAttentionRootTransitionResult answer;
    answer.kind = decltype(answer)::Kind::Deferred;
    answer.deferred = selected_attract_attention_adapter::OrdinaryType9AttractAttentionDeferredRootTransition{
        continue_slot, static_cast<std::uint32_t>(Block::RootTransitionPending)};
    return answer;
  }
};

namespace rt = selected_wander_root_transition;
namespace wander_app = ordinary_type9_root_wander_application;
namespace attract_app = ordinary_type9_root_attract_attention_application;
namespace initializer = ordinary_type9_attract_attention_initializer;

// The next root's application from the Attract Attention person as it
// stands: each of the four roots through its own application, with the
// Attract Attention root as the predecessor.
class AttractRootServices final : public rt::WanderRootTransitionServices {
 public:
  AttractRootServices(entity::Entity& person, const entity::EntityManager& store,
                      const entity::EntityTypeRuntimeMetadata& metadata, qel_formats::world_random::WorldRandom& random,
                      AttractRootDelivery& delivery, std::vector<rt::Candidate>& candidate_storage,
                      const AttractRootSetupChecks* checks)
      : person_(&person),
        store_(&store),
        metadata_(&metadata),
        random_(&random),
        delivery_(&delivery),
        candidate_storage_(&candidate_storage),
        checks_(checks != nullptr ? *checks : AttractRootSetupChecks{}) {}

  // A root whose setup was refused: what its publication records, and the
  // refused setup (its place in the root's list; a Go To Job walk's target).
  std::optional<OrdinaryType9AttractAttentionFallbackPublication> fallback;
  std::uint32_t fallback_failure = 0;
  std::uint32_t fallback_target_id = 0;
  // A Wander or Go To Job root applied: the walk's target (Go To Job) and
  // the speed its task was set up with.
  std::uint32_t published_target_id = 0;
  std::int32_t published_speed_raw = 0;
  // An Attract Attention root applied, or its fallback: what its transaction
  // did; a Run Away root: its setups' words and speeds.
  std::optional<initializer::OrdinaryType9AttractAttentionCommittedEffects> committed;
  // An Attract Attention root applied: the person as published and the
  // owners of the graph it issued.
  std::optional<ordinary_type9_attract_attention_predecessor::OrdinaryType9RootAttractAttentionPublicationAuth>
      attract_publication;
  std::optional<GraphOwners> attract_graph;
  ordinary_type9_run_away_initializer::ConstructorsByPhase run_away_constructors{};

  bool authenticates_root_transition_parts(const rt::WanderRootTransitionRequest&, const entity::ActorTasks&) const override {
    return true;  // an Attract Attention end carries no request to prove
  }

  rt::WanderRootApplicationOutcome apply_root(rt::WanderNextRoot root,
                                              ordinary_type9_root_reselection::OrdinaryType9RootReselectionPlan plan,
                                              entity::ActorTasks&, std::span<const rt::Candidate>) override {
    entity::Entity& p = *person_;
    const wander_app::ExpectedTaskVisits visits = wander_app::task_visits_of(p.actor_tasks);
    const auto* axis = p.actor_common_axis.known_value();
    const auto* drive = p.propulsion_runtime.known_value();
    if (axis == nullptr || drive == nullptr || !*drive) return {false, false, std::move(plan), 0};
    // Only a Go To Job root reads the plan's candidate list (and hands its
    // storage back once read); the other roots' applications drop it, so its
    // storage is kept for the next change (a refused plan is handed back with
    // its list).
    list_taken_ = root != rt::WanderNextRoot::GoToJob;
    if (list_taken_) *candidate_storage_ = std::move(plan.candidates);
    using FallbackKind = OrdinaryType9AttractAttentionFallbackPublication::Kind;
    namespace run_app = ordinary_type9_root_run_away_application;
    namespace job_app = ordinary_type9_root_go_to_job_application;
    const auto facts = wander_app::OrdinaryType9RootWanderEntityFacts::from_entity(p);
    switch (root) {
      case rt::WanderNextRoot::Wander: {
        // With a refusal lent, the setups go to it, and a refused one leaves
        // the person the root initializer's fallback.
        if (checks_.wander == nullptr) {
          auto applied = wander_app::apply_ordinary_type9_root_wander(p, *metadata_, std::move(plan), visits, *random_);
          if (!applied) return failed(std::move(applied.error().plan), applied.error().error.kind);
          published_speed_raw = applied->evidence.sub_a_target_speed_raw;
          return {true, false, std::nullopt, 0};
        }
        auto applied = wander_app::apply_ordinary_type9_root_wander_parts(
            facts, *metadata_, std::move(plan), visits, wander_app::OrdinaryType9RootWanderPredecessorParts::of(p),
            checks_.wander, *random_);
        if (!applied) return failed(std::move(applied.error().plan), applied.error().error.kind);
        if (const auto* refused = std::get_if<wander_app::OrdinaryType9WanderInitializerFailure>(&*applied)) {
          return fell_back(FallbackKind::Wander, refused->entry);
        }
        published_speed_raw = std::get<wander_app::OrdinaryType9RootWanderPublished>(*applied).evidence.sub_a_target_speed_raw;
        return {true, false, std::nullopt, 0};
      }
      case rt::WanderNextRoot::RunAway: {
        const run_app::OrdinaryType9RunAwayPredecessor predecessor{wander_app::OrdinaryType9RootPredecessorKind::AttractAttention,
                                                                   *axis};
        auto applied =
            checks_.run_away == nullptr
                ? run_app::apply_ordinary_type9_root_run_away_from_predecessor(p, *metadata_, std::move(plan), visits,
                                                                               **drive, predecessor, *random_)
                : run_app::apply_ordinary_type9_root_run_away_from_predecessor_parts(
                      facts, *metadata_, std::move(plan), visits, **drive, predecessor,
                      run_app::OrdinaryType9RootRunAwayPredecessorParts::of(p), *random_, checks_.run_away);
        if (!applied) return failed(std::move(applied.error().plan), applied.error().error.kind);
        if (const auto* refused = std::get_if<run_app::OrdinaryType9RootRunAwayInitializerFallbackPublished>(&*applied)) {
          run_away_constructors = refused->constructors_by_phase;
          return fell_back(FallbackKind::RunAway, static_cast<std::uint32_t>(refused->failure.phase_index));
        }
        run_away_constructors = std::get<run_app::OrdinaryType9RootRunAwayPublished>(*applied).constructors_by_phase;
        return {true, false, std::nullopt, 0};
      }
      case rt::WanderNextRoot::GoToJob: {
        static thread_local std::vector<go_to_job::GoToJobCandidateEvidence> evidence;
        go_to_job::go_to_job_candidate_evidence(store_->entities(), evidence);
        constexpr auto PREDECESSOR = wander_app::OrdinaryType9RootPredecessorKind::AttractAttention;
        auto applied = checks_.go_to_job == nullptr
                           ? job_app::apply_ordinary_type9_root_go_to_job_from_predecessor(
                                 p, *metadata_, std::move(plan), visits, *axis, **drive, evidence, PREDECESSOR, *random_,
                                 candidate_storage_)
                           : job_app::apply_ordinary_type9_root_go_to_job_from_predecessor_parts(
                                 facts, *metadata_, std::move(plan), visits, *axis, **drive, evidence, PREDECESSOR,
                                 run_app::OrdinaryType9RootRunAwayPredecessorParts::of(p), checks_.go_to_job, *random_,
                                 candidate_storage_);
        if (!applied) return failed(std::move(applied.error().plan), applied.error().error.kind);
        if (const auto* refused = std::get_if<job_app::OrdinaryType9GoToJobInitializerFailure>(&*applied)) {
          fallback_target_id = refused->target_id;
          return fell_back(FallbackKind::GoToJob, refused->action_index);
        }
        const auto& published = std::get<job_app::OrdinaryType9RootGoToJobPublication>(*applied);
        published_target_id = published.target_id;
        published_speed_raw = published.constructor.sub_a_target_speed_raw;
        return {true, false, std::nullopt, 0};
      }
      case rt::WanderNextRoot::AttractAttention: break;
    }
    const auto evidence = attract_app::OrdinaryType9AttractAttentionPredecessorEvidence::of(
        p, attract_app::OrdinaryType9RootPredecessorKind::AttractAttention);
    if (!evidence) return failed(std::move(plan), 0u);
    initializer::RandomCell cell(*random_);
    auto applied = checks_.attract_attention == nullptr
                       ? attract_app::apply_ordinary_type9_root_attract_attention_from_predecessor(
                             p, *metadata_, std::move(plan), *evidence, *random_, *delivery_)
                       : attract_app::apply_ordinary_type9_root_attract_attention_from_predecessor_parts(
                             facts, *metadata_, std::move(plan), *evidence,
                             wander_app::OrdinaryType9RootWanderPredecessorParts::of(p), cell, *delivery_,
                             checks_.attract_attention);
    if (auto* refused = std::get_if<attract_app::OrdinaryType9RootAttractAttentionApplicationFailure>(&applied)) {
      return failed(std::move(refused->plan), refused->error.kind);
    }
    const auto* published = std::get_if<attract_app::OrdinaryType9RootAttractAttentionPublished>(&applied);
    const auto* refused = std::get_if<attract_app::OrdinaryType9RootAttractAttentionInitializerFallbackPublished>(&applied);
    const auto& effects = published != nullptr ? published->effects : refused->effects;
    committed = effects;
    if (effects.positional_sound) delivery_->positional_sound(*effects.positional_sound);
    if (refused != nullptr) return fell_back(FallbackKind::AttractAttention, refused->failure.phase_index);
    attract_publication = published->publication;
    attract_graph = GraphOwners{published->candidate, published->cue};
    return {true, false, std::nullopt, 0};
  }

 private:
  // The root applied as its fallback: the person as the fallback left it is
  // its publication.
  rt::WanderRootApplicationOutcome fell_back(OrdinaryType9AttractAttentionFallbackPublication::Kind kind,
                                             std::uint32_t failure) {
    fallback = OrdinaryType9AttractAttentionFallbackPublication::of(*person_, kind);
    fallback_failure = failure;
    return {true, true, std::nullopt, 0};
  }

  template <class Kind>
  rt::WanderRootApplicationOutcome failed(ordinary_type9_root_reselection::OrdinaryType9RootReselectionPlan plan,
                                          Kind kind) {
    if (list_taken_) plan.candidates = std::move(*candidate_storage_);
    return {false, false, std::move(plan), static_cast<std::uint32_t>(kind)};
  }

  entity::Entity* person_;
  const entity::EntityManager* store_;
  const entity::EntityTypeRuntimeMetadata* metadata_;
  qel_formats::world_random::WorldRandom* random_;
  AttractRootDelivery* delivery_;
  std::vector<rt::Candidate>* candidate_storage_;
  AttractRootSetupChecks checks_;
  bool list_taken_ = false;
};

// The block a deferred root change reports, in this root's reasons.
Block ap_root_block(rt::WanderRootTransitionBlockKind kind) {
  using K = rt::WanderRootTransitionBlockKind;
  switch (kind) {
    case K::ActiveModelUnavailable: return Block::ActiveModelUnavailable;
    case K::RootReselection: return Block::RootReselection;
    case K::UnsupportedRootSelection: return Block::UnsupportedRootSelection;
    case K::RootWanderPreflight: return Block::RootWanderPreflight;
    case K::RootGoToJobPreflight: return Block::RootGoToJobPreflight;
    case K::RootRunAwayPreflight: return Block::RootRunAwayPreflight;
    case K::RootAttractAttentionPreflight: return Block::RootAttractAttentionPreflight;
    case K::AuthoredRunAwayAudioUnresolved: return Block::AuthoredRunAwayAudioUnresolved;
    case K::AuthoredRunAwayAudioMismatch: return Block::AuthoredRunAwayAudioMismatch;
    case K::RuntimeMetadataUnavailable: return Block::RuntimeMetadataUnavailable;
    case K::RootPredecessorSubAUnavailable: return Block::SubARuntimeUnavailable;
    case K::RootPredecessorActorAnimationUnavailable: return Block::ActorAnimationUnavailable;
    default: return Block::RootTransitionRequestChanged;
  }
}

// The block's payload: the reselection's error code, the unsupported class,
// the authored sound and period, or the refused preflight's error.
std::uint32_t ap_root_block_detail(const rt::WanderRootTransitionBlock& block) {
  using K = rt::WanderRootTransitionBlockKind;
  switch (block.kind) {
    case K::RootReselection: return block.reselection ? static_cast<std::uint32_t>(block.reselection->code) : 0;
    case K::UnsupportedRootSelection: return block.class_id;
    case K::AuthoredRunAwayAudioMismatch:
      return std::uint32_t{block.actual_sound_id.id} | (block.actual_period_raw & 0xFFFFu) << 16;
    default: return block.preflight_error;
  }
}

// The outcome a new root's publication reports.
std::uint8_t ap_root_published_tag(const rt::OrdinaryType9WanderRootCompletion& completion) {
  switch (completion.root) {
    case rt::WanderNextRoot::Wander:
      return completion.fallback ? Outcome::ROOT_INITIALIZER_FALLBACK_PUBLISHED : Outcome::ROOT_WANDER_PUBLISHED;
    case rt::WanderNextRoot::GoToJob:
      return completion.fallback ? Outcome::ROOT_GO_TO_JOB_INITIALIZER_FALLBACK_PUBLISHED : Outcome::ROOT_GO_TO_JOB_PUBLISHED;
    case rt::WanderNextRoot::RunAway:
      return completion.fallback ? Outcome::ROOT_RUN_AWAY_INITIALIZER_FALLBACK_PUBLISHED : Outcome::ROOT_RUN_AWAY_PUBLISHED;
    case rt::WanderNextRoot::AttractAttention: break;
  }
  return completion.fallback ? Outcome::ROOT_ATTRACT_ATTENTION_INITIALIZER_FALLBACK_PUBLISHED
                             : Outcome::ROOT_ATTRACT_ATTENTION_PUBLISHED;
}

// The frame after its task step: the person's body basis must be the one
// the step began with (the step turns and moves the person, nothing else
// rebuilds its basis); the snapshot the publication checks is taken now.
std::optional<PostTaskBasisInput> ap_after_step(const entity::Entity& person, const PostTaskBasisInput& before) {
  const PostTaskBasisInput after = ordinary_type9_wander_production::post_task_basis_input(
      person, before.callback_elapsed_micros, before.frame_word);
  if (after.basis_unresolved != before.basis_unresolved || after.basis != before.basis) return std::nullopt;
  return after;
}

// The frame's Candidate/Cue dispatch (or its Target Route's step) after the
// scheduler gate, from `start` on; `before` is the basis the step begins
// with. A dispatch that publishes nothing reports `quiet` (the frame's tail,
// by default); a dispatch run again after a root change retains a graph that
// ends for the next frame instead of changing the root a second time. A
// dispatch into a Run Away root just applied (`run_away_audio`, the cry its
// fleeing hand-off plays) may hand the person over to fleeing, and ends by
// holding that root's publication for the person to be handed on.
struct GraphDispatchFrame {
  std::uint32_t credited_micros = 0;
  bool fresh_callback = false;
  ActorTaskSlot start = ActorTaskSlot::Primary;
  std::optional<Outcome> quiet;
  bool again = false;
  std::optional<RunAwayAuthoredAudio> run_away_audio;
};

// The person's new root (Wander, Go To Job or Run Away) held as the owner's
// publication, as the person now runs it; false when the person runs none.
bool ap_hold_successor(Owner& owner, const entity::Entity& person) {
  auto authority = ordinary_type9_current_task::from_completed_native_visit(
      person, ordinary_type9_current_task::OrdinaryType9PlainCompletion{});
  if (!authority) return false;
  change_held_parts(owner, [&](OrdinaryType9AttractAttentionHeldParts& h) { h.successor = std::move(*authority); });
  return true;
}

Tick ap_dispatch_graph(Owner owner, entity::EntityManager& store, const AttractAttentionTickContext& context,
                       qel_formats::world_random::WorldRandom& random, const GraphDispatchFrame& frame,
                       const PostTaskBasisInput& before);

// The retained root change, carried out: the people's root reselection from
// what is near the person, then the chosen root's application in place. A
// change that cannot be made keeps the owner retained (or parked, once the
// reselection has drawn its word); an Attract Attention root applied again
// stays with this owner and publishes the frame's basis, so its outer tail
// runs this frame; any other root ends it, the person handed on to its new
// root's owner. `before` is the basis the frame's task step began with; a
// change retried on a later frame ran no step and goes on from the frame it
// was retained in (the person's basis as it stands when it has none).
Tick ap_continue_retained_root(Owner owner, entity::EntityManager& store, const AttractAttentionTickContext& context,
                               qel_formats::world_random::WorldRandom& random, const PostTaskBasisInput* before,
                               const GraphDispatchFrame* frame) {
  const std::uint32_t id = owner.entity_id;
  entity::Entity* person = store.find_entity(id);
  if (person == nullptr) return ap_drop(id, Drop::EntityUnavailable);
  const entity::EntityTypeRuntimeMetadata& metadata = std::as_const(store.type_metadata)[PERSON_TYPE];
  // A change tried before goes on only for the person as it first found it,
  // from the frame it was retained in: what was near the person then, and
  // the basis that frame began with, still the person's.
  std::optional<OrdinaryType9AttractAttentionRetainedPerson> first_found;
  if (const auto& recorded = held_parts(owner).retained_person) {
    if (!recorded->still_holds_for(*person)) return ap_block(std::move(owner), Block::RootTransitionRequestChanged);
  } else {
    first_found = OrdinaryType9AttractAttentionRetainedPerson::of(*person);
  }
  const auto& continuation = held_parts(owner).continuation;
  std::optional<PostTaskBasisInput> retained_basis;
  if (before == nullptr && continuation) {
    if (!ordinary_type9_wander_production::post_task_basis_input_authenticates(continuation->basis, *person)) {
      return ap_block(std::move(owner), Block::RootTransitionRequestChanged);
    }
    retained_basis = continuation->basis;
    before = &*retained_basis;
  }

  // The change's lists, built afresh for each change in storage kept from
  // one change to the next.
  static thread_local RootSounds sounds;
  static thread_local std::vector<rt::Candidate> snapshots;
  static thread_local std::vector<rt::Candidate> candidate_storage;
  sounds.clear();
  snapshots.clear();
  // Only a fresh reselection reads what is near the person: as it stood in
  // the change's own frame.
  if (!held_parts(owner).reselection_plan) {
    if (retained_basis) {
      snapshots.assign(continuation->snapshots.begin(), continuation->snapshots.end());
    } else {
      for (const entity::Entity& e : store.entities()) snapshots.push_back(intro2_type9::candidate(e));
    }
  }
  AttractRootDelivery delivery(context.receipt_sink, sounds);
  AttractRootServices services(*person, store, metadata, random, delivery, candidate_storage, context.setup_checks);
  std::optional<rt::OrdinaryType9WanderRootCompletion> completion;
  std::optional<RunAwayAuthoredAudio> audio;
  const auto* drive = person->propulsion_runtime.known_value();
  const auto* animation = person->actor_animation_runtime.known_value();
  rt::WanderRootTransitionParts parts{
      .facts = {.entity_id = id, .presence = {}, .active_model = person->active_model, .own = intro2_type9::candidate(*person)},
      .snapshots = snapshots,
      .root_task_visits = {},
      .context = person->behavior_context,
      .selected_held = person->type9_pending_initial_selection.has_value(),
      .sub_a_state = drive != nullptr && *drive ? 0u : 2u,
      .actor_common_axis_known = person->actor_common_axis.known_value() != nullptr,
      .animation_state = animation != nullptr && *animation ? 0u : 2u,
      .metadata = &metadata,
      .random = random,
      .services = services,
      .completion = completion,
      .authored_audio = audio,
      .candidate_storage = &candidate_storage,
      .deferred_snapshots_kept = false};
  // A change tried before goes on with the plan it drew then.
  std::optional<ordinary_type9_root_reselection::OrdinaryType9RootReselectionPlan> kept;
  if (held_parts(owner).reselection_plan) {
    change_held_parts(owner, [&](OrdinaryType9AttractAttentionHeldParts& h) { kept = std::move(h.reselection_plan); h.reselection_plan.reset(); });
  }
  rt::WanderRootTransitionOutcome changed =
      kept ? rt::apply_planned_attract_origin_root_transition(parts, person->actor_tasks, std::move(*kept),
                                                              owner.retained_continue_slot)
           : rt::apply_attract_origin_root_transition(parts, person->actor_tasks, owner.retained_continue_slot);
  if (context.fx != nullptr) play_attract_attention_root_sounds(*context.fx, sounds);

  switch (changed.kind) {
    case rt::WanderRootTransitionOutcome::Kind::SelectedCustodyMissing:
      return ap_park(std::move(owner), Block::SelectedComponentRuntimeUnavailable);
    case rt::WanderRootTransitionOutcome::Kind::Deferred: {
      rt::OrdinaryType9WanderDeferredRootTransition& deferred = *changed.deferred;
      owner.phase = deferred.flag == 0 ? Phase::CallbackFailurePending : Phase::RootTransitionRetained;
      if (deferred.plan || (first_found && owner.phase == Phase::RootTransitionRetained)) {
        change_held_parts(owner, [&](OrdinaryType9AttractAttentionHeldParts& h) {
          if (deferred.plan) h.reselection_plan = std::move(deferred.plan);
          if (first_found && owner.phase == Phase::RootTransitionRetained) {
            h.retained_person = std::move(first_found);
            // The frame's basis snapshot: its step's basis, the person's angles after it.
            const auto after = before != nullptr && !h.continuation ? ap_after_step(*person, *before) : std::nullopt;
            if (after) {
              h.continuation = OrdinaryType9AttractAttentionDispatcherContinuation{
                  std::vector<rt::Candidate>(snapshots.begin(), snapshots.end()), *after};
            }
          }
        });
      }
      return ap_block(std::move(owner), ap_root_block(deferred.block.kind), ap_root_block_detail(deferred.block));
    }
    case rt::WanderRootTransitionOutcome::Kind::Applied: break;
  }
  if (!completion) qel_core::fatal_stop("root suffix retains a terminal root publication");
  owner.target_route.reset();
  // The new root takes the old graph's place: an Attract Attention root
  // applied again brings its own graph and publication, any other root (or
  // a fallback) leaves none.
  change_held_parts(owner, [&](OrdinaryType9AttractAttentionHeldParts& h) {
    h.retained_person.reset();
    h.continuation.reset();
    ap_release_graph(h);
    if (services.attract_publication) {
      h.attract_publication = std::move(services.attract_publication);
      h.graph = std::move(services.attract_graph);
    }
  });
  Outcome published = Outcome::of(ap_root_published_tag(*completion), id);
  if (completion->fallback) {
    // The refused setup's place, and the walk's target for Go To Job.
    published.detail = services.fallback_failure;
    published.target_id = services.fallback_target_id;
  } else {
    published.target_id = services.published_target_id;
    published.constructor_speed_raw = services.published_speed_raw;
  }
  if (completion->root == rt::WanderNextRoot::AttractAttention) published.committed = services.committed;
  if (completion->root == rt::WanderNextRoot::RunAway) published.constructors_by_phase = services.run_away_constructors;
  const bool attract_again = completion->root == rt::WanderNextRoot::AttractAttention && !completion->fallback;
  const bool run_away = completion->root == rt::WanderNextRoot::RunAway && !completion->fallback;
  owner.phase = Phase::GraphDispatch;
  const std::uint8_t source = owner.retained_continue_slot;
  if ((attract_again || run_away) && source < 3) {
    // The new graph goes on this frame from the slot the old one ended
    // before; after the Cue's end it runs from the next frame.
    if (ap_context(*person) == nullptr) return ap_park(std::move(owner), Block::InitialOwnerMismatch);
    constexpr std::uint16_t RUN_AWAY_CRY = 85;
    const GraphDispatchFrame again{
        .credited_micros = frame != nullptr ? frame->credited_micros : context.elapsed_micros,
        .fresh_callback = frame != nullptr && frame->fresh_callback,
        .start = static_cast<ActorTaskSlot>(source),
        .quiet = published,
        .again = true,
        .run_away_audio = run_away ? std::optional{RunAwayAuthoredAudio{RUN_AWAY_CRY, 0}} : std::nullopt};
    return ap_dispatch_graph(std::move(owner), store, context, random, again,
                             before != nullptr ? *before
                                               : ordinary_type9_wander_production::post_task_basis_input(
                                                     *person, context.elapsed_micros, context.game_clock));
  }
  // The basis the change's frame publishes: the one its task step began
  // with, unmoved, or on a later frame's retry the person's as it stands.
  const std::optional<PostTaskBasisInput> after =
      before != nullptr ? ap_after_step(*person, *before)
                        : ordinary_type9_wander_production::post_task_basis_input(*person, context.elapsed_micros,
                                                                                 context.game_clock);
  if (!after) return ap_drop(id, Drop::PostTaskFrameMismatch);
  // Another root: its publication speaks for the person through the
  // change's frame, whose basis is published and whose tail runs under this
  // owner; the person goes on under the new root's owner once the tail has
  // completed.
  // A root that fell back holds the fallback's publication instead: there
  // is no root to hand the person on to.
  if (completion->fallback) {
    if (!services.fallback) qel_core::fatal_stop("root suffix retains a terminal root publication");
    change_held_parts(owner, [&](OrdinaryType9AttractAttentionHeldParts& h) { h.fallback = std::move(services.fallback); });
  } else if (attract_again ? !ap_refresh_publication(owner, *person) : !ap_hold_successor(owner, *person)) {
    return ap_drop(id, Drop::RootPublicationMismatch);
  }
  return publish_post_task_basis(store, std::move(owner), *after, published, context);
}

// The person handed on to its next root's owner once the frame's tail has
// completed under the publication that root made, while that still stands.
Tick ap_hand_on_after_tail(Tick ticked, const entity::EntityManager& store) {
  if (!ticked.owner || ticked.owner->outer_tail != OrdinaryType9OuterTail::Observed) return ticked;
  const auto& successor = held_parts(*ticked.owner).successor;
  if (!successor) return ticked;
  const entity::Entity* person = store.find_entity(ticked.owner->entity_id);
  if (person == nullptr || !ordinary_type9_current_task::authenticates_retained_entity(*successor, *person)) {
    return ticked;
  }
  return {std::nullopt, *successor, ticked.outcome, std::nullopt};
}

// The basis a frame published still stands on the person: its angles are
// the snapshot's, its basis is the one published from them and marked so,
// and the frame's outcome is still held.
bool ap_published_basis_stands(const OrdinaryType9AttractAttentionHeldParts& held, const entity::Entity& person) {
  return held.basis && held.pending_outcome &&
         ordinary_type9_wander_production::published_basis_stands(*held.basis, person);
}

// The published frame's tail under way on a later frame: a tail that
// completed lets the owner run this frame from its dispatching phase (none
// returned: the caller goes on); one that waits reports its wait again, or,
// waiting for a bubble's terrain, is driven on where the level has terrain;
// a tail whose start was refused starts again while the basis it published
// still stands.
std::optional<Tick> ap_resume_outer_tail(Owner& owner, entity::EntityManager& store,
                                         const AttractAttentionTickContext& context) {
  namespace ot = ordinary_type9_outer_tail;
  using Tag = ot::OrdinaryType9OuterTailCustody::Tag;
  const std::uint32_t id = owner.entity_id;
  const OrdinaryType9AttractAttentionHeldParts& held = held_parts(owner);
  if (!held.outer_tail) {
    const entity::Entity* person = store.find_entity(id);
    if (person == nullptr) return ap_drop(id, Drop::EntityUnavailable);
    if (!ap_published_basis_stands(held, *person)) return ap_drop(id, Drop::PostBasisPublicationMismatch);
    return start_outer_tail_after_published_basis(store, std::move(owner), context.cache, context.fx);
  }
  // A tail that recorded the person (completed, or waiting with its last
  // snapshot) still speaks for it only while nothing else has changed it.
  const Tag tag = held.outer_tail->tag;
  if ((tag == Tag::Completed || tag == Tag::LifecyclePending || tag == Tag::AwaitingBubbleAllocator) &&
      !ot::outer_tail_custody_stands(store, owner.frame_token, id, *held.outer_tail)) {
    return ap_drop(id, Drop::OuterTailStateMismatch);
  }
  switch (tag) {
    case Tag::Completed:
      // The next root's publication is handed on when its tail completes;
      // one that was not, or a fallback's (there is no root to hand on
      // to), waits here.
      if (!owner.target_route && (held.successor || held.fallback)) {
        return ap_block(std::move(owner), Block::PostBasisTailPending);
      }
      // The frame's parts are done with; the graph and the root's publication stay.
      change_held_parts(owner, [](OrdinaryType9AttractAttentionHeldParts& h) {
        OrdinaryType9AttractAttentionHeldParts kept;
        kept.graph = std::move(h.graph);
        kept.attract_publication = std::move(h.attract_publication);
        h = std::move(kept);
      });
      owner.settle_outer_tail();
      owner.phase = owner.target_route ? Phase::TargetRouteActive : Phase::GraphDispatch;
      return std::nullopt;
    case Tag::Failed:
      return ap_block(std::move(owner), Block::OuterOwner,
                      held.outer_tail->failure ? static_cast<std::uint32_t>(held.outer_tail->failure->block) : 0);
    case Tag::LifecyclePending: return ap_block(std::move(owner), Block::OuterLifecyclePending);
    case Tag::AwaitingBubbleAllocator: {
      const resource_cache::CacheLayer* layer = context.cache != nullptr ? context.cache->level_layer() : nullptr;
      if (layer == nullptr || !layer->level.terrain || context.fx == nullptr) {
        return ap_block(std::move(owner), Block::CurrentTerrainUnavailable);
      }
      const std::uint32_t clock = held.basis ? held.basis->frame_word : 0;
      const world_fx::BirthContext birth =
          world_fx::BirthContext::over_terrain(*layer->level.terrain, static_cast<std::int32_t>(clock));
      ot::OrdinaryType9OuterTailCustody drive =
          ot::drive_outer_tail_custody(store, owner.frame_token, id, *held.outer_tail, clock, &birth, *context.fx);
      return retain_outer_tail_drive(store, std::move(owner), std::move(drive));
    }
    case Tag::Blocked:
    case Tag::StartRefused: break;
  }
  return ap_drop(id, Drop::OuterTailStateMismatch);
}

}  // namespace

}  // namespace qel_game::ordinary_type9_attract_attention_production

namespace qel_game {

namespace {

bool same_plan(const ordinary_type9_root_reselection::OrdinaryType9RootReselectionPlan& a,
               const ordinary_type9_root_reselection::OrdinaryType9RootReselectionPlan& b) {
  return a.person == b.person && a.current == b.current && a.replacement == b.replacement &&
         a.selection == b.selection && a.candidates == b.candidates;
}

bool same_custody(const ordinary_type9_outer_tail::OrdinaryType9OuterTailCustody& a,
                  const ordinary_type9_outer_tail::OrdinaryType9OuterTailCustody& b) {
  return a.tag == b.tag && a.state == b.state && a.animation_offset == b.animation_offset &&
         a.transaction == b.transaction && a.pending_action == b.pending_action &&
         a.pending_receipt == b.pending_receipt && a.failure == b.failure && a.refusal == b.refusal;
}

template <class T, class Same>
bool same_optional(const std::optional<T>& a, const std::optional<T>& b, Same same) {
  return a.has_value() == b.has_value() && (!a || same(*a, *b));
}

}  // namespace

OrdinaryType9AttractAttentionRetainedPerson OrdinaryType9AttractAttentionRetainedPerson::of(const entity::Entity& person) {
  OrdinaryType9AttractAttentionRetainedPerson record{
      .entity_id = person.id,
      .behavior_context = person.behavior_context,
      .behavior_program = person.initial_behavior,
      .pending_initial_selection = person.type9_pending_initial_selection,
      .selection_kind = person.type9_selected_runtime_kind,
      .guard_words = person.actor_common_axis,
      .animation = person.actor_animation_runtime,
      .slot_tasks = {},
      .slot_states = ordinary_type9_attract_attention_production::live_task_snapshot(person.actor_tasks)};
  for (const actor_task_owner::ActorTaskSlot slot : actor_task_owner::ACTOR_TASK_SLOTS) {
    record.slot_tasks[static_cast<std::size_t>(slot)] = person.actor_tasks.task_in_slot(slot);
  }
  return record;
}

bool OrdinaryType9AttractAttentionRetainedPerson::still_holds_for(const entity::Entity& person) const {
  if (person.id != entity_id || person.live != 1 || person.type9_birth_custody || person.type9_death_components) {
    return false;
  }
  if (!(person.behavior_context == behavior_context) || !(person.initial_behavior == behavior_program) ||
      person.type9_pending_initial_selection != pending_initial_selection ||
      person.type9_selected_runtime_kind != selection_kind || !(person.actor_common_axis == guard_words) ||
      !(person.actor_animation_runtime == animation)) {
    return false;
  }
  for (const actor_task_owner::ActorTaskSlot slot : actor_task_owner::ACTOR_TASK_SLOTS) {
    const auto i = static_cast<std::size_t>(slot);
    if (person.actor_tasks.task_in_slot(slot) != slot_tasks[i]) return false;
    const auto* state = person.actor_tasks.state_in_slot(slot);
    if (slot_tasks[i] && state == nullptr) return false;  // retired
    if (state != nullptr ? !slot_states[i] || !(*state == *slot_states[i]) : slot_states[i].has_value()) return false;
  }
  return true;
}

OrdinaryType9AttractAttentionFallbackPublication OrdinaryType9AttractAttentionFallbackPublication::of(
    const entity::Entity& person, Kind kind) {
  const char* root = "fallback";
  switch (kind) {
    case Kind::Wander: break;
    case Kind::GoToJob: root = "Go-To-Job fallback"; break;
    case Kind::RunAway: root = "class-10 fallback"; break;
    case Kind::AttractAttention: root = "class-45 fallback"; break;
    case Kind::TargetRoute: root = "target fallback"; break;
  }
  const auto unreachable = [&](const char* what) {
    qel_core::fatal_stop(fmt::format("internal error: entered unreachable code: {} {}", root, what));
  };
  const auto selected = [&] {
    if (!person.type9_pending_initial_selection || !person.type9_selected_runtime_kind) {
      qel_core::fatal_stop(fmt::format("{} retains selected runtime", root));
    }
  };
  const auto* context = person.behavior_context.known_value();
  const bool runtime_context = context != nullptr && context->has_value();
  // The Run Away and Attract Attention roots prove their selected runtime
  // first, the others their context.
  const bool selected_first = kind == Kind::RunAway || kind == Kind::AttractAttention;
  if (selected_first) selected();
  if (!runtime_context) unreachable("publishes context");
  if (!selected_first) selected();
  const auto* axis = person.actor_common_axis.known_value();
  if ((kind == Kind::GoToJob || kind == Kind::RunAway) && axis == nullptr) unreachable("retains actor-axis custody");
  const auto* drive = person.propulsion_runtime.known_value();
  if (drive == nullptr || !*drive) unreachable("retains Sub-A");

  OrdinaryType9AttractAttentionFallbackPublication published;
  published.kind = kind;
  published.entity_id = person.id;
  published.behavior_program = person.initial_behavior;
  published.context = **context;
  published.selected_components = *person.type9_pending_initial_selection;
  published.selected_kind = *person.type9_selected_runtime_kind;
  published.sub_a = **drive;
  if (kind == Kind::GoToJob) published.actor_common_axis = *axis;
  return published;
}

bool operator==(const OrdinaryType9AttractAttentionHeld& a, const OrdinaryType9AttractAttentionHeld& b) {
  if (a.parts == b.parts) return true;
  const auto& x = ordinary_type9_attract_attention_production::held_parts_of(a);
  const auto& y = ordinary_type9_attract_attention_production::held_parts_of(b);
  return x.retained_person == y.retained_person && x.continuation == y.continuation &&
         same_optional(x.reselection_plan, y.reselection_plan, same_plan) &&
         same_optional(x.outer_tail, y.outer_tail, same_custody) && x.pending_outcome == y.pending_outcome &&
         x.basis == y.basis && x.successor == y.successor && x.fallback == y.fallback && x.graph == y.graph &&
         x.attract_publication == y.attract_publication;
}

}  // namespace qel_game

namespace qel_game::ordinary_type9_attract_attention_production {

const OrdinaryType9AttractAttentionHeldParts& held_parts_of(const OrdinaryType9AttractAttentionHeld& held) {
  static const OrdinaryType9AttractAttentionHeldParts NONE{};
  return held.parts != nullptr ? *held.parts : NONE;
}

const OrdinaryType9AttractAttentionHeldParts& held_parts(const Owner& owner) { return held_parts_of(owner.held); }

void StoreAttractAttentionReceiptSink::post(std::uint32_t kind, std::uint32_t code, std::uint32_t) {
  if (kind != 16 || code != 240) qel_core::fatal_stop("BA40 dispatches the canonical resource event");
  const std::uint64_t receipt = gameplay_notifications::AttractAttentionResourceTextRequest{16, 240}.word();
  auto& held = store_->attract_attention_receipts;
  if (std::ranges::find(held, receipt) == held.end()) held.push_back(receipt);
}

void commit_attract_attention_root_sounds(world_fx::WorldFx& fx, RootSounds sounds) {
  play_attract_attention_root_sounds(fx, sounds);
}

void play_attract_attention_root_sounds(world_fx::WorldFx& fx, std::span<const RootSound> sounds) {
  constexpr std::uint32_t PLAIN_RATE = 0x10000;
  for (const RootSound& sound : sounds) {
    if (sound.end) break;
    if (!sound.positional_sound) continue;
    fx.queue_networked_positional_sound_raw_at_rate(sound.positional_sound->global_sound_id,
                                                    sound.positional_sound->position_raw, PLAIN_RATE);
  }
}

std::uint64_t take_transaction_id(std::uint64_t& next_transaction_id) {
  const std::uint64_t id = next_transaction_id == 0 ? 1 : next_transaction_id;
  next_transaction_id = id == UINT64_MAX ? 1 : id + 1;
  return id;
}

Tick start_outer_tail_after_published_basis(entity::EntityManager& store, Owner owner,
                                            const resource_cache::ResourceCache* cache, world_fx::WorldFx* fx) {
  namespace ot = ordinary_type9_outer_tail;
  if (owner.phase != Phase::PublishedWithTargetRoute && owner.phase != Phase::PublishedWithoutTargetRoute) {
    qel_core::fatal_stop("internal error: entered unreachable code: F70 publishes a post-task tail state");
  }
  const std::uint32_t id = owner.entity_id;
  const auto& basis = held_parts(owner).basis;
  const std::uint32_t elapsed = basis ? basis->callback_elapsed_micros : 0;
  const std::uint32_t clock = basis ? basis->frame_word : 0;
  const std::uint64_t token = take_transaction_id(owner.next_transaction_id);
  if (cache == nullptr || fx == nullptr) return ap_block(std::move(owner), Block::CurrentTerrainUnavailable);
  auto started = ot::start_outer_tail_transaction(store, owner.frame_token, id, token, *cache, elapsed);
  if (!started) {
    switch (started.error()) {
      case ot::OuterTailStartRefusal::Terrain: return ap_block(std::move(owner), Block::CurrentTerrainUnavailable);
      case ot::OuterTailStartRefusal::Model: return ap_block(std::move(owner), Block::ActiveModelUnavailable);
      case ot::OuterTailStartRefusal::Person: return ap_block(std::move(owner), Block::OuterOwnerStateUnavailable);
      case ot::OuterTailStartRefusal::Transaction: break;
    }
    return ap_drop(id, Drop::PostBasisPublicationMismatch);
  }
  // A started tail has the level's terrain: its bubbles are born over it.
  const world_fx::BirthContext birth = world_fx::BirthContext::over_terrain(
      *cache->level_layer()->level.terrain, static_cast<std::int32_t>(clock));
  ot::OrdinaryType9OuterTailCustody drive = ot::drive_outer_tail_transaction(
      store, owner.frame_token, id, std::move(started->transaction), clock, started->animation_offset, &birth, *fx);
  return retain_outer_tail_drive(store, std::move(owner), std::move(drive));
}

Tick retain_outer_tail_drive(entity::EntityManager& store, Owner owner, ordinary_type9_outer_tail::OrdinaryType9OuterTailCustody drive) {
  namespace ot = ordinary_type9_outer_tail;
  using Tag = ot::OrdinaryType9OuterTailCustody::Tag;
  const std::uint32_t id = owner.entity_id;
  if (drive.tag == Tag::Blocked || drive.tag == Tag::StartRefused) return ap_drop(id, Drop::OuterTailStateMismatch);
  const entity::Entity* person = store.find_entity(id);
  if (person == nullptr) return ap_drop(id, Drop::EntityUnavailable);
  if (ordinary_type9_outer_tail::person_exploding(*person)) {
    Tick ended{std::nullopt, std::nullopt, Outcome::of(Outcome::SURFACE_LIFECYCLE_CLASS14_PUBLISHED, id), std::nullopt};
    ended.class14 = ot::outer_tail_class14_exploding_task_lease(store.entities(), owner.frame_token, id);
    return ended;
  }
  if (!ap_refresh_publication(owner, *person)) return ap_drop(id, Drop::RootPublicationMismatch);
  if (drive.tag == Tag::Completed) {
    const auto now = ot::snapshot_outer_tail_state(store, owner.frame_token, id);
    const auto offset = ot::snapshot_outer_tail_animation_offset(store, owner.frame_token, id);
    if (store.actor_lease(id) != owner.frame_token || !now || !(*now == drive.state) || !offset ||
        offset->tag != 0 || offset->value != 0) {
      return ap_drop(id, Drop::OuterTailStateMismatch);
    }
    std::optional<Outcome> pending;
    const OrdinaryType9TailObservation seen{*now, offset->tag, offset->value};
    change_held_parts(owner, [&](OrdinaryType9AttractAttentionHeldParts& h) {
      pending = std::move(h.pending_outcome);
      h.pending_outcome.reset();
      h.outer_tail = std::move(drive);
    });
    if (!pending) qel_core::fatal_stop("F70 retains the exact branch success until outer completion");
    owner.observe_outer_tail(seen);
    return ap_keep(std::move(owner), *pending);
  }
  // The tail waits: the block it waits on is the frame's.
  Block block = Block::OuterOwner;
  std::uint32_t detail = 0;
  if (drive.tag == Tag::AwaitingBubbleAllocator) block = Block::CurrentTerrainUnavailable;
  if (drive.tag == Tag::LifecyclePending) block = Block::OuterLifecyclePending;
  if (drive.tag == Tag::Failed && drive.failure) detail = static_cast<std::uint32_t>(drive.failure->block);
  change_held_parts(owner, [&](OrdinaryType9AttractAttentionHeldParts& h) { h.outer_tail = std::move(drive); });
  return ap_block(std::move(owner), block, detail);
}

bool post_task_owner_authority_authenticates(const Owner& owner, const entity::Entity& person,
                                             const entity::EntityTypeRuntimeMetadata& metadata) {
  if (person.id != owner.entity_id || person.live != 1) return false;
  const OrdinaryType9AttractAttentionHeldParts& held = held_parts(owner);
  // The next root's publication speaks for the person until it is handed on.
  if (held.successor) return ordinary_type9_current_task::authenticates_retained_entity(*held.successor, person);
  if (held.fallback) return held.fallback->authenticates(person);
  if (owner.target_route && owner.target_route->owner) return ap_route_publication_holds(owner, person);
  if (held.attract_publication) return held.attract_publication->authenticates_publication(person);
  return initial_graph_authenticates(owner, person, metadata);
}

Tick publish_post_task_basis(entity::EntityManager& store, Owner owner, const PostTaskBasisInput& snapshot,
                             const Outcome& pending, const AttractAttentionTickContext& context) {
  const std::uint32_t id = owner.entity_id;
  entity::Entity* person = store.find_entity(id);
  if (person == nullptr) return ap_drop(id, Drop::EntityUnavailable);
  const entity::EntityTypeRuntimeMetadata* metadata = ap_metadata(store);
  if (metadata == nullptr || !post_task_owner_authority_authenticates(owner, *person, *metadata)) {
    return ap_drop(id, ap_holds_publication(owner) ? Drop::RootPublicationMismatch : Drop::InitialOwnerMismatch);
  }
  if (!ordinary_type9_wander_production::post_task_basis_input_authenticates(snapshot, *person)) {
    return ap_drop(id, Drop::PostTaskFrameMismatch);
  }
  // Everything the publication rests on is checked: only now is the basis
  // written, so a refused publication leaves the person as it stood.
  ordinary_type9_wander_production::publish_person_body_basis(*person, snapshot);
  // The basis stays written when the root the owner applied no longer holds.
  if (!ap_refresh_publication(owner, *person)) return ap_drop(id, Drop::RootPublicationMismatch);
  owner.phase = owner.target_route ? Phase::PublishedWithTargetRoute : Phase::PublishedWithoutTargetRoute;
  change_held_parts(owner, [&](OrdinaryType9AttractAttentionHeldParts& h) {
    h.basis = snapshot;
    h.pending_outcome = pending;
    h.outer_tail.reset();
  });
  return start_outer_tail_after_published_basis(store, std::move(owner), context.cache, context.fx);
}

bool owner_at_rest(const Owner& owner) {
  const bool published =
      owner.phase == Phase::PublishedWithTargetRoute || owner.phase == Phase::PublishedWithoutTargetRoute;
  return owner.phase == Phase::GraphDispatch || owner.phase == Phase::TargetRouteActive ||
         (published && owner.outer_tail == OrdinaryType9OuterTail::Observed);
}

bool visit_complete(const Owner& owner) {
  const bool published =
      owner.phase == Phase::PublishedWithTargetRoute || owner.phase == Phase::PublishedWithoutTargetRoute;
  if (published) return owner.outer_tail == OrdinaryType9OuterTail::Observed;
  return (owner.phase == Phase::GraphDispatch || owner.phase == Phase::TargetRouteActive) &&
         owner.outer_tail == OrdinaryType9OuterTail::Idle;
}

std::optional<ActorLease> completed_visit_lease(const Owner& owner, const entity::EntityManager& store) {
  if (!visit_complete(owner) || owner.pending) return std::nullopt;
  const entity::Entity* person = store.find_entity(owner.entity_id);
  const entity::EntityTypeRuntimeMetadata* metadata = ap_metadata(store);
  if (person == nullptr || metadata == nullptr || !post_task_owner_authority_authenticates(owner, *person, *metadata) ||
      store.actor_lease(owner.entity_id) != owner.frame_token) {
    return std::nullopt;
  }
  return owner.lease();
}

std::expected<sched::CompletedNativeHit, Owner> into_completed_native_hit(Owner owner,
                                                                         const entity::EntityManager& store) {
  if (completed_visit_lease(owner, store) != owner.lease()) return std::unexpected(std::move(owner));
  const entity::Entity* person = store.find_entity(owner.entity_id);
  if (person == nullptr) qel_core::fatal_stop("a person with a completed visit stays in the store");
  namespace ct = ordinary_type9_current_task;
  ct::OrdinaryType9CompletedNativeVisit completed = ct::OrdinaryType9PlainCompletion{};
  if (owner.target_route && owner.target_route->owner) {
    completed = ct::OrdinaryType9TargetRouteCompletion{owner.entity_id, owner.target_route->owner->primary_task_id};
  } else {
    OrdinaryType9AttractInitialOwners graph;
    graph.entity_id = owner.entity_id;
    graph.primary_task_id = person->actor_tasks.task_in_slot(ActorTaskSlot::Primary).value_or(0);
    graph.cue_task_id = person->actor_tasks.task_in_slot(ActorTaskSlot::Tertiary).value_or(0);
    graph.candidate_task_id = person->actor_tasks.task_in_slot(ActorTaskSlot::Secondary);
    if (graph.candidate_task_id) graph.candidate = OrdinaryType9AttractCandidateRecord{owner.entity_id, *graph.candidate_task_id};
    completed = graph;
  }
  auto authority = ct::from_completed_native_visit(*person, std::move(completed));
  if (!authority) return std::unexpected(std::move(owner));
  if (owner.target_route && owner.target_route->owner) {
    authority->target_route_continuation = owner.target_route;
  } else {
    // The graph goes on under an Attract Attention owner of its own.
    authority->attract_continuation = OrdinaryType9AttractCompleted{};
  }
  return sched::CompletedNativeHit{std::move(*authority), owner.next_transaction_id};
}

bool main_base_abort_compatible(const Owner& owner) {
  const OrdinaryType9AttractAttentionHeldParts& held = held_parts(owner);
  return owner.phase == Phase::GraphDispatch && !owner.authority && !owner.target_route && !owner.attract_continuation &&
         !owner.follow_up && !owner.pending && owner.outer_tail == OrdinaryType9OuterTail::Idle && held.graph &&
         !held.reselection_plan && !held.retained_person && !held.continuation && !held.outer_tail &&
         !held.pending_outcome && !held.successor && !held.fallback && !held.attract_publication;
}

bool initial_graph_authenticates(const Owner& owner, const entity::Entity& person,
                                 const entity::EntityTypeRuntimeMetadata& metadata) {
  const OrdinaryType9AttractAttentionHeldParts& held = held_parts(owner);
  if (person.id != owner.entity_id || person.live != 1 || !held.graph || held.successor || held.fallback) return false;
  if (held.attract_publication) {
    if (!held.attract_publication->authenticates_publication(person)) return false;
  } else if (owner.authority && !ordinary_type9_current_task::authenticates_identity(*owner.authority, person)) {
    return false;
  }
  if (held.graph->candidate && !attract_attention::validate_candidate_owner(*held.graph->candidate, person, metadata)) {
    return false;
  }
  return attract_attention::validate_cue_owner(held.graph->cue, person, metadata).has_value() &&
         common_mover::actor_abdi::ActorAbdiTopology::from_metadata(PERSON_TYPE, metadata).has_value();
}

OrdinaryType9AttractAttentionHeld fresh_level1_attract_attention_held(
    const entity::FreshLevel1Type9InitialProductionOwner& production) {
  if (production.branch != entity::FreshLevel1Type9InitialProductionBranch::AttractAttention) return {};
  // The graph as the production published it: no context target, a clear
  // auxiliary word.
  auto parts = qel_core::make_recycled_shared<OrdinaryType9AttractAttentionHeldParts>();
  parts->graph = ap_graph_owners(production.entity_id, production.task_visits[0].task_id,
                                 production.attract_candidate_task, production.task_visits[2].task_id, std::nullopt, 0);
  return {std::move(parts)};
}

std::array<std::optional<actor_task_dispatcher::ActorTaskRuntime>, 3> live_task_snapshot(const entity::ActorTasks& tasks) {
  std::array<std::optional<actor_task_dispatcher::ActorTaskRuntime>, 3> snapshot;
  for (const ActorTaskSlot slot : actor_task_owner::ACTOR_TASK_SLOTS) {
    if (const auto* state = tasks.state_in_slot(slot)) snapshot[static_cast<std::size_t>(slot)] = *state;
  }
  return snapshot;
}

Owner fork_for_main_base_abort_transaction(const Owner& owner) {
  Owner fork = owner;
  if (owner.held.parts != nullptr) {
    // Its own plan list and tail: nothing shared with the source.
    auto parts = qel_core::make_recycled_shared<OrdinaryType9AttractAttentionHeldParts>(*owner.held.parts);
    if (parts->outer_tail) parts->outer_tail = parts->outer_tail->fork_for_main_base_abort_transaction();
    fork.held.parts = std::move(parts);
  }
  if (owner.target_route && owner.target_route->owner) {
    // The copy shares no record with its source.
    fork.target_route = OrdinaryType9TargetRoute{
        ap_route_record(*owner.target_route->owner)};
  }
  return fork;
}

namespace {

Tick ap_dispatch_graph(Owner owner, entity::EntityManager& store, const AttractAttentionTickContext& context,
                       qel_formats::world_random::WorldRandom& random, const GraphDispatchFrame& frame,
                       const PostTaskBasisInput& before) {
  const std::uint32_t id = owner.entity_id;
  entity::Entity* person = store.find_entity(id);
  if (person == nullptr) return ap_drop(id, Drop::EntityUnavailable);
  const entity::EntityTypeRuntimeMetadata& metadata = std::as_const(store.type_metadata)[PERSON_TYPE];
  auto topology = common_mover::actor_abdi::ActorAbdiTopology::from_metadata(PERSON_TYPE, metadata);
  if (!topology) return ap_park(std::move(owner), Block::RuntimeTopologyUnavailable);
  if (!person->type9_pending_initial_selection) return ap_park(std::move(owner), Block::SelectedComponentRuntimeUnavailable);

  const std::array<std::uint16_t, 3> raw = {ordinary_type9_units::raw_coordinate_word(person->position[0]),
                                            ordinary_type9_units::raw_coordinate_word(person->position[1]),
                                            ordinary_type9_units::raw_coordinate_word(person->position[2])};
  const wander_near_location::RawPositionWords position{static_cast<std::int16_t>(raw[0]),
                                                        static_cast<std::int16_t>(raw[1]),
                                                        static_cast<std::int16_t>(raw[2])};
  // The shared mover's host: the people's mover of the Wander root, lent the
  // frame, the person and the owner's transaction counter.
  ordinary_type9_wander_production::SelectedWanderAdapter::Pass pass{
      .entity_id = id,
      .credited_micros = frame.credited_micros,
      .fresh_callback = frame.fresh_callback,
      .mover_frame_words = {context.game_clock, 0},
      .root_facts = ordinary_type9_root_wander_application::OrdinaryType9RootWanderEntityFacts::from_entity(*person),
      .position_raw = position,
      .metadata = &metadata,
      .topology = std::move(*topology)};
  static thread_local ordinary_type9_wander_production::OrdinaryType9WanderFrameLists lists;
  ordinary_type9_wander_production::SelectedWanderAdapter host(std::move(pass), *person, store, lists, context.terrain,
                                                               random, owner.next_transaction_id);
  // The calling pose while the person calls; its Target Route walks neutral,
  // the call that held the pose retired with the Candidate's hand-off.
  host.animation_policy = ordinary_type9_live::live_animation_policy_of(person->type9_selected_runtime_kind);
  AttractPersonMover mover(host);
  RetainingRootTransition transition;

  Adapter adapter;
  adapter.random = &random;
  adapter.mover = &mover;
  adapter.position = position;
  adapter.actor_id = id;
  adapter.root = &transition;
  adapter.records.collision = person->state_flags;
  adapter.records.context = person->behavior_context;
  adapter.records.selected = person->type9_pending_initial_selection;
  adapter.records.sub_a = person->propulsion_runtime;
  adapter.records.metadata = &metadata;
  // A Run Away root just applied: its acquiring task searches the pass's
  // records, and a threat found hands the person over to fleeing at once.
  ordinary_type9_wander_production::PassSearchRecords searched(host);
  if (frame.run_away_audio) {
    adapter.records.authored_audio = frame.run_away_audio;
    adapter.search_source = &searched;
    adapter.person = person;
  }
  const auto* animation = person->actor_animation_runtime.known_value();
  adapter.animation_state = animation != nullptr && *animation ? 0 : 2;

  const Outcome pending = frame.quiet ? *frame.quiet : Outcome::of(Outcome::OUTER_TAIL_COMPLETE, id, frame.credited_micros);
  if (owner.target_route && owner.target_route->owner) {
    // The Candidate handed over: one step of the route toward its target.
    // The step reads no snapshot but its tracked entity's, the first of that
    // id in store order: that one, taken before the step, stands for the
    // frame's list.
    std::array<attract_attention::OrdinaryType9EntitySnapshot, 1> tracked_snapshot{};
    std::span<const attract_attention::OrdinaryType9EntitySnapshot> snapshots;
    if (const entity::Entity* tracked = store.find_entity(ap_route_tracked_entity(*person, *owner.target_route->owner))) {
      tracked_snapshot[0] = attract_attention::OrdinaryType9EntitySnapshot::of(*tracked);
      snapshots = tracked_snapshot;
    }
    attract_attention::RootAdapterTargetRouteMover<Adapter> route_mover(
        adapter, owner.target_route->owner->primary_task_id, [](const AdapterError& e) {
          return attract_attention::TargetRouteMoverError{e.tag(), e.detail()};
        });
    const auto stepped = attract_attention::OrdinaryType9AttractAttentionTargetRouteOwner::tick(
        *owner.target_route->owner, *person, metadata, frame.credited_micros, frame.fresh_callback ? 1u : 0u,
        snapshots, route_mover);
    using RK = attract_attention::TargetRouteTickResult::Kind;
    switch (stepped.kind) {
      case RK::Blocked: {
        const bool mover_failed =
            stepped.error && stepped.error->kind == attract_attention::TargetRouteCallbackErrorKind::Mover;
        return ap_park(std::move(owner), mover_failed ? Block::TargetRouteAdapter : Block::TargetRoute,
                       stepped.error && stepped.error->mover ? stepped.error->mover->code : 0);
      }
      case RK::WrapperRetired:
        return ap_park(std::move(owner), Block::TargetRouteWrapperRetired, stepped.retired_reason);
      case RK::Transition:
      case RK::TransitionWithOwner:
        // The route ended: the root's transition is retained for its application.
        owner.phase = Phase::RootTransitionRetained;
        owner.retained_continue_slot = 1;
        if (frame.again) return ap_block(std::move(owner), Block::RootTransitionPending);
        return ap_continue_retained_root(std::move(owner), store, context, random, &before, &frame);
      case RK::Continue:
        if (stepped.owner && !(*stepped.owner == *owner.target_route->owner)) {
          if (owner.target_route->owner.use_count() == 1) {
            // Made writable by `ap_route_record` and held by this owner alone.
            const_cast<attract_attention::OrdinaryType9AttractAttentionTargetRouteOwner&>(*owner.target_route->owner) =
                *stepped.owner;
          } else {
            owner.target_route = OrdinaryType9TargetRoute{ap_route_record(*stepped.owner)};
          }
        }
        break;
    }
    const auto after = ap_after_step(*person, before);
    if (!after) return ap_drop(id, Drop::PostTaskFrameMismatch);
    if (!ap_refresh_publication(owner, *person)) return ap_drop(id, Drop::RootPublicationMismatch);
    return publish_post_task_basis(store, std::move(owner), *after, pending, context);
  }

  // The Candidate/Cue graph.
  actor_task_dispatcher::OrdinaryType9AttractAttentionCandidateOwner record =
      ordinary_type9_attract_attention_predecessor::issued_candidate_record(*person);
  adapter.candidate_record = &record;
  adapter.actor_common_axis = {0, {record.context_target_at_issuance, record.context_auxiliary_at_issuance}};
  adapter.own_guard_ref = acq::guard_location_entity_ref(*person);
  adapter.guard_candidate_source = context.attract_candidates;
  // A Candidate that accepts someone hands the person over inside its
  // search: the Target Route stands in Primary once the pass is over.
  std::uint8_t handoff_status = 0;
  std::array<std::uint32_t, 9> handoff_record{};
  auto handoff = acq::person_attract_attention_handoff(*person, handoff_status, handoff_record, random);
  if (context.setup_checks != nullptr && context.setup_checks->target_route != nullptr) {
    handoff.target_initializer = [refuses = context.setup_checks->target_route](
                                     const acq::AttractAttentionRouteDescription& route) { return !refuses(route); };
  }
  adapter.candidate_handoff = &handoff;

  auto dispatched = actor_task_dispatcher::tick_actor_task_dispatcher_from_slot(
      person->actor_tasks, frame.credited_micros, frame.fresh_callback ? 1u : 0u, frame.start, adapter);
  if (!dispatched) {
    const auto& failure = dispatched.error();
    // The detail: the dispatcher's failure kind, with the adapter's code above it.
    const std::uint32_t code =
        failure.error ? std::uint32_t{failure.error->tag()} << 8 | (failure.error->detail() & 0xFFFFu) << 16 : 0;
    return ap_park(std::move(owner), Block::Dispatcher, static_cast<std::uint32_t>(failure.kind) | code);
  }
  using PendingKind = selected_root_adapter::OrdinaryType9PendingCandidateRecord::Kind;
  if (adapter.pending_candidate.kind == PendingKind::InitializerFallback && !dispatched->has_value()) {
    // The Candidate accepted a target but the person's setup refused the
    // route: the fallback it was left is the owner's publication now.
    const auto after = ap_after_step(*person, before);
    if (!after) return ap_drop(id, Drop::PostTaskFrameMismatch);
    auto fallback = OrdinaryType9AttractAttentionFallbackPublication::of(
        *person, OrdinaryType9AttractAttentionFallbackPublication::Kind::TargetRoute);
    change_held_parts(owner, [&](OrdinaryType9AttractAttentionHeldParts& h) {
      ap_release_graph(h);
      h.fallback = std::move(fallback);
    });
    Outcome published = Outcome::of(Outcome::TARGET_INITIALIZER_FALLBACK_PUBLISHED, id);
    published.target_id = adapter.pending_candidate.candidate;
    return publish_post_task_basis(store, std::move(owner), *after, published, context);
  }
  if (!adapter.pending_candidate.is_none() && !dispatched->has_value()) {
    // The Candidate accepted a target: the person walks to it. The route
    // takes the graph's place, and speaks for the person from now on.
    auto taken = held_parts(owner).graph
                     ? accepted_candidate_route(*person, adapter.pending_candidate, record.context_auxiliary_at_issuance)
                     : std::expected<AcceptedCandidateRoute, AcceptedCandidateRefusal>(
                           std::unexpected(AcceptedCandidateRefusal::RouteGone));
    if (!taken) return ap_park(std::move(owner), Block::TargetRouteAdapter,
                          AdapterError::of(OrdinaryType9AttractAttentionAdapterErrorKind::CandidateLeaseChanged).tag());
    change_held_parts(owner, ap_release_graph);
    owner.target_route = OrdinaryType9TargetRoute{
        ap_route_record(taken->route)};
    const auto after = ap_after_step(*person, before);
    if (!after) return ap_drop(id, Drop::PostTaskFrameMismatch);
    Outcome published = Outcome::of(Outcome::TARGET_ROUTE_PUBLISHED, id);
    published.target_id = taken->route.target_id;
    published.constructor_speed_raw = taken->final_target_speed_raw;
    return publish_post_task_basis(store, std::move(owner), *after, published, context);
  }
  if (dispatched->has_value()) {
    // The graph ended: its root transition is retained for its application.
    if (!ap_refresh_publication(owner, *person)) return ap_drop(id, Drop::RootPublicationMismatch);
    owner.phase = Phase::RootTransitionRetained;
    owner.retained_continue_slot = (*dispatched)->continue_slot;
    if (frame.again) return ap_block(std::move(owner), Block::RootTransitionPending);
    return ap_continue_retained_root(std::move(owner), store, context, random, &before, &frame);
  }
  const auto after = ap_after_step(*person, before);
  if (!after) return ap_drop(id, Drop::PostTaskFrameMismatch);
  // The Run Away root goes on as the person now runs it, fleeing or not.
  if (frame.run_away_audio && !ap_hold_successor(owner, *person)) return ap_drop(id, Drop::RootPublicationMismatch);
  if (!ap_refresh_publication(owner, *person)) return ap_drop(id, Drop::RootPublicationMismatch);
  return publish_post_task_basis(store, std::move(owner), *after, pending, context);
}

// The frame as the owner's phase gives it.
Tick ap_tick(Owner owner, entity::EntityManager& store, const AttractAttentionTickContext& context,
             qel_formats::world_random::WorldRandom& random) {
  const std::uint32_t id = owner.entity_id;
  entity::Entity* person = store.find_entity(id);
  if (person == nullptr) return ap_drop(id, Drop::EntityUnavailable);
  if (store.actor_lease(id) != owner.frame_token) return ap_drop(id, Drop::ActorLeaseChanged);

  switch (owner.phase) {
    case Phase::CallbackFailurePending: return ap_block(std::move(owner), Block::CallbackFailurePending);
    case Phase::RootTransitionRetained:
      if (store.type_metadata.size() < METADATA_RECORDS) return ap_block(std::move(owner), Block::RuntimeMetadataUnavailable);
      return continue_retained_root_attract_attention(std::move(owner), store, context, random);
    case Phase::PublishedWithTargetRoute:
    case Phase::PublishedWithoutTargetRoute:
      if (store.type_metadata.size() < METADATA_RECORDS) return ap_block(std::move(owner), Block::RuntimeMetadataUnavailable);
      if (!post_task_owner_authority_authenticates(owner, *person, std::as_const(store.type_metadata)[PERSON_TYPE])) {
        return ap_drop(id, ap_holds_publication(owner) ? Drop::RootPublicationMismatch : Drop::PostBasisPublicationMismatch);
      }
      // The previous frame's tail: once it has completed, this tick runs its own frame.
      if (auto waiting = ap_resume_outer_tail(owner, store, context)) return std::move(*waiting);
      break;
    case Phase::GraphDispatch:
    case Phase::TargetRouteActive: break;
  }
  if (owner.target_route) {
    if (!ap_route_publication_holds(owner, *person)) return ap_drop(id, Drop::RootPublicationMismatch);
  }
  // Without the person's type row nothing runs, and nothing is drawn.
  const entity::EntityTypeRuntimeMetadata* metadata = ap_metadata(store);
  if (metadata == nullptr) return ap_block(std::move(owner), Block::RuntimeMetadataUnavailable);
  if (!owner.target_route) {
    // An owner handed no graph issues one from the person's Attract graph as
    // it stands, under the authority it was built with.
    if (!held_parts(owner).graph && !held_parts(owner).successor && !held_parts(owner).fallback) {
      if (auto live = ap_live_graph_owners(*person)) {
        change_held_parts(owner, [&](OrdinaryType9AttractAttentionHeldParts& h) { h.graph = std::move(live); });
      }
    }
    if (!initial_graph_authenticates(owner, *person, *metadata)) return ap_drop(id, Drop::InitialOwnerMismatch);
  }

  bool park = false;
  auto gate = ordinary_type9_wander_production::run_person_scheduler_gate(id, *person, context.elapsed_micros, random, park);
  if (!gate) {
    using WK = ordinary_type9_wander_production::OrdinaryType9WanderProductionOutcome::Kind;
    if (gate.error().kind == WK::SchedulerWaiting) return ap_keep(std::move(owner), Outcome::of(Outcome::SCHEDULER_WAITING, id));
    if (park) return ap_park(std::move(owner), ap_gate_block(gate.error().block));
    return ap_block(std::move(owner), ap_gate_block(gate.error().block));
  }
  const PostTaskBasisInput before =
      ordinary_type9_wander_production::post_task_basis_input(*person, gate->credited_micros, context.game_clock);

  return ap_dispatch_graph(std::move(owner), store, context, random,
                           {.credited_micros = gate->credited_micros,
                            .fresh_callback = gate->fresh_callback,
                            .start = ActorTaskSlot::Primary,
                            .quiet = std::nullopt,
                            .again = false,
                            .run_away_audio = std::nullopt},
                           before);
}

}  // namespace

Tick continue_retained_root_attract_attention(Owner owner, entity::EntityManager& store,
                                              const AttractAttentionTickContext& context,
                                              qel_formats::world_random::WorldRandom& random) {
  return ap_continue_retained_root(std::move(owner), store, context, random, nullptr, nullptr);
}

Tick tick_ordinary_type9_attract_attention_owner_with_random_and_all_allocators(
    Owner owner, entity::EntityManager& store, const AttractAttentionTickContext& context,
    qel_formats::world_random::WorldRandom& random) {
  return ap_hand_on_after_tail(ap_tick(std::move(owner), store, context, random), store);
}

std::expected<AcceptedCandidateRoute, AcceptedCandidateRefusal> accepted_candidate_route(
    entity::Entity& person, const selected_root_adapter::OrdinaryType9PendingCandidateRecord& pending,
    std::uint32_t context_auxiliary_at_issuance) {
  using Pending = selected_root_adapter::OrdinaryType9PendingCandidateRecord::Kind;
  if (pending.kind != Pending::TargetRoute) return std::unexpected(AcceptedCandidateRefusal::RouteRefused);
  const auto route_task = person.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  if (!route_task || static_cast<std::uint32_t>(*route_task) != pending.handoff[2]) {
    return std::unexpected(AcceptedCandidateRefusal::RouteGone);
  }
  const auto* state = person.actor_tasks.state_in_slot(ActorTaskSlot::Primary);
  if (state == nullptr || state->get_if<ActorTaskRuntimeFamily::AttractAttentionTargetRoute>() == nullptr) {
    return std::unexpected(AcceptedCandidateRefusal::RouteGone);
  }
  person.type9_selected_runtime_kind = entity::OrdinaryType9SelectedRuntimeKind::AttractAttentionTargetRoutePublished;
  attract_attention::OrdinaryType9AttractAttentionTargetRouteOwner route;
  route.entity_id = person.id;
  route.primary_task_id = *route_task;
  route.target_id = pending.candidate;
  route.context_auxiliary =
      entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(context_auxiliary_at_issuance);
  return AcceptedCandidateRoute{route, static_cast<std::int32_t>(pending.handoff[8])};
}

std::expected<CandidateHandOn, CandidateHandOnRefusal> hand_person_to_candidate(
    entity::EntityManager& store, entity::Entity& person, std::uint64_t lease, std::uint64_t& next_transaction_id,
    OrdinaryType9WaitingTail& waiting, const ordinary_type9_wander_production::SchedulerFrameContext& frame,
    const selected_root_adapter::OrdinaryType9PendingCandidateRecord& pending,
    std::uint32_t context_auxiliary_at_issuance, const ordinary_type9_wander_production::PostTaskBasisInput& input) {
  namespace wp = ordinary_type9_wander_production;
  auto taken = accepted_candidate_route(person, pending, context_auxiliary_at_issuance);
  if (!taken) return std::unexpected(CandidateHandOnRefusal{.route_gone = true});
  const auto route_task = taken->route.primary_task_id;
  auto handed = wp::hand_person_on(store, person, lease, next_transaction_id, waiting, frame, input,
                                   ordinary_type9_current_task::OrdinaryType9TargetRouteCompletion{person.id, route_task});
  if (!handed) return std::unexpected(CandidateHandOnRefusal{.refusal = handed.error()});
  if (handed->successor) {
    handed->successor->target_route_continuation = OrdinaryType9TargetRoute{ap_route_record(std::move(taken->route))};
  }
  return CandidateHandOn{std::move(*handed), pending.candidate, taken->final_target_speed_raw};
}

std::optional<selected_root_adapter::StoreGuardCandidates> attract_candidates_before_tick(
    const entity::EntityManager& store, std::uint32_t id, std::vector<acq::GuardLocationEntityRef>& storage) {
  const entity::Entity* person = store.find_entity(id);
  if (person == nullptr) return std::nullopt;
  return std::optional<selected_root_adapter::StoreGuardCandidates>(
      std::in_place, store, *person, acq::guard_location_entity_ref(*person), storage);
}

// The family's entry.

sched::SpecializedActorTaskFamily OrdinaryType9AttractAttentionFamily::family() const { return ATTRACT_FAMILY; }

sched::FamilyTickResult OrdinaryType9AttractAttentionFamily::tick(entity::EntityManager& store,
                                                                 sched::SpecializedActorTaskOwner&& owner,
                                                                 sched::FamilyTickContext& context) const {
  auto* held = owner.get_if<ATTRACT_FAMILY>();
  const std::uint32_t id = owner.entity_id();
  if (held == nullptr || context.world_fx == nullptr) {
    return sched::family_tick_result<ATTRACT_FAMILY>(std::nullopt, sched::CommonFamilyOutcome::dropped(id));
  }
  static thread_local std::vector<acq::GuardLocationEntityRef> candidate_storage;
  auto candidates = attract_candidates_before_tick(store, id, candidate_storage);
  const AttractAttentionTickContext frame{context.frame_micros,   context.tick,     context.terrain,
                                          context.receipt_sink,   context.world_fx, context.resource_cache,
                                          nullptr,                candidates ? &*candidates : nullptr};
  const std::uint64_t frame_token = held->frame_token;
  const std::uint64_t next_transaction_id = held->next_transaction_id;
  Tick ticked = tick_ordinary_type9_attract_attention_owner_with_random_and_all_allocators(std::move(*held), store, frame,
                                                                                           context.world_fx->random);
  // What the scheduler's outside changes (hits, beams, lifts) ask of the owner.
  if (ticked.owner) ticked.owner->visit_completed = visit_complete(*ticked.owner);
  const Outcome& o = ticked.outcome;
  sched::CommonFamilyOutcome common = sched::CommonFamilyOutcome::advanced(o.entity_id);
  if (o.tag == Outcome::SCHEDULER_WAITING) common = sched::CommonFamilyOutcome::waiting(o.entity_id);
  if (o.tag == Outcome::DROPPED) common = sched::CommonFamilyOutcome::dropped(o.entity_id);
  if (o.is_blocked()) {
    common = sched::CommonFamilyOutcome::blocked(o.entity_id, fmt::format("Attract Attention block {} ({})", o.tag, o.detail),
                                                 false);
  }
  if (ticked.successor) {
    // The person's next root goes on under that root's own owner.
    return {sched::SpecializedActorTaskOwner::from_current_type9(std::move(*ticked.successor), frame_token, id,
                                                                 next_transaction_id),
            sched::SpecializedActorTaskProductionOutcome::make<ATTRACT_FAMILY>(std::move(common))};
  }
  sched::FamilyTickResult result = sched::family_tick_result<ATTRACT_FAMILY>(std::move(ticked.owner), common);
  // A person that died its exploding death goes on under its exploding task's owner.
  result.requests.class14 = ticked.class14;
  return result;
}

bool OrdinaryType9AttractAttentionFamily::completed_boundary(const sched::SpecializedActorTaskOwner& owner,
                                                            const entity::EntityManager& store) const {
  const auto* held = owner.get_if<ATTRACT_FAMILY>();
  if (held == nullptr || !owner_at_rest(*held)) return false;
  const entity::Entity* person = store.find_entity(held->entity_id);
  return person != nullptr && ordinary_type9_wander_production::tasks_out_of_callback(*person);
}

std::expected<sched::CompletedNativeHit, sched::SpecializedActorTaskOwner>
OrdinaryType9AttractAttentionFamily::into_completed_native_hit(sched::SpecializedActorTaskOwner owner,
                                                               const entity::EntityManager& store) const {
  auto* held = owner.get_if<ATTRACT_FAMILY>();
  if (held == nullptr) return std::unexpected(std::move(owner));
  auto converted = ordinary_type9_attract_attention_production::into_completed_native_hit(std::move(*held), store);
  if (!converted) {
    *held = std::move(converted.error());
    return std::unexpected(std::move(owner));
  }
  return std::move(*converted);
}

sched::MainBaseAbortOwnerState OrdinaryType9AttractAttentionFamily::main_base_abort_state(
    const sched::SpecializedActorTaskOwner& owner) const {
  const auto* held = owner.get_if<ATTRACT_FAMILY>();
  sched::MainBaseAbortOwnerState state;
  state.compatible = held != nullptr && main_base_abort_compatible(*held);
  state.initial_graph = state.compatible;
  return state;
}

sched::SpecializedActorTaskOwner OrdinaryType9AttractAttentionFamily::fork(const sched::SpecializedActorTaskOwner& owner) const {
  const auto* held = owner.get_if<ATTRACT_FAMILY>();
  if (held == nullptr) return owner;
  return sched::SpecializedActorTaskOwner::make<ATTRACT_FAMILY>(fork_for_main_base_abort_transaction(*held));
}

const OrdinaryType9AttractAttentionFamily& shipped_ordinary_type9_attract_attention_family() {
  static const OrdinaryType9AttractAttentionFamily FAMILY_ENTRY;
  return FAMILY_ENTRY;
}

}  // namespace qel_game::ordinary_type9_attract_attention_production
