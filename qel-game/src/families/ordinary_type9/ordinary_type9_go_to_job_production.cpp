#include "qel_game/families/ordinary_type9/ordinary_type9_go_to_job_production.hpp"

#include <utility>
#include <vector>

#include "qel_core/fatal.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_outer_tail.hpp"
#include "qel_game/families/common/actor_task_dispatcher/entry.hpp"
#include "qel_game/families/ordinary_type9/attract_attention.hpp"
#include "qel_game/families/ordinary_type9/go_to_job.hpp"
#include "qel_game/families/ordinary_type9/intro2_type9.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_attract_attention_production.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_root_go_to_job_application.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_root_visit_lease.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_run_away_root_handoff.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_units.hpp"
#include "qel_game/families/ordinary_type9/selected_wander_adapter.hpp"
#include "qel_game/families/type8_go_to_job/type8_go_to_job_production.hpp"
#include "qel_game/population/environment.hpp"

namespace qel_game::ordinary_type9_go_to_job_production {

namespace {

using actor_task_owner::ActorTaskSlot;
using selected_go_to_job_adapter::OrdinaryType9GoToJobAdapterError;
using selected_go_to_job_adapter::SelectedGoToJobAdapter;
using Drop = OrdinaryType9GoToJobProductionDrop;
using Outcome = OrdinaryType9GoToJobProductionOutcome;
using Kind = Outcome::Kind;
using StateKind = OrdinaryType9GoToJobProductionState::Kind;
using WanderOutcome = ordinary_type9_wander_production::OrdinaryType9WanderProductionOutcome;
using ordinary_type9_wander_production::OrdinaryType9InitializerFallbackPublication;
using ordinary_type9_wander_production::OrdinaryType9WanderRootPublication;
using ordinary_type9_wander_production::SelectedWanderAdapter;
namespace rt = selected_wander_root_transition;
namespace wander_app = ordinary_type9_root_wander_application;
namespace job_app = ordinary_type9_root_go_to_job_application;

constexpr std::uint32_t PERSON_TYPE = 9;
constexpr std::uint32_t GO_TO_JOB_CLASS = 54;
constexpr std::uint32_t GO_TO_JOB_LIFETIME_MS = 5000;

OrdinaryType9GoToJobOwnerTick gj_ended(const Outcome& outcome) {
  return ordinary_type9_wander_production::ended_tick<OrdinaryType9GoToJobOwnerTick>(outcome);
}
// The owner goes on where it is kept: the tick's answer only says so.
OrdinaryType9GoToJobOwnerTick gj_keep(OrdinaryType9GoToJobProductionOwner&, const Outcome& outcome) {
  OrdinaryType9GoToJobOwnerTick kept = gj_ended(outcome);
  kept.owner_kept = true;
  return kept;
}
OrdinaryType9GoToJobOwnerTick gj_drop(std::uint32_t id, Drop drop) { return gj_ended(Outcome::dropped(id, drop)); }
// A tick that hands the person on to the Wander owner `next` (none: it left
// that owner too).
OrdinaryType9GoToJobOwnerTick gj_handed(const Outcome& outcome, std::optional<OrdinaryType9WanderProductionOwner>&& next) {
  OrdinaryType9GoToJobOwnerTick handed = gj_ended(outcome);
  handed.wander_successor = std::move(next);
  return handed;
}
OrdinaryType9GoToJobOwnerTick gj_block(OrdinaryType9GoToJobProductionOwner& owner, Block block,
                                       std::uint32_t detail = 0) {
  const std::uint32_t id = owner.entity_id;
  return gj_keep(owner, Outcome::blocked(id, block, detail));
}
OrdinaryType9GoToJobOwnerTick gj_freeze(OrdinaryType9GoToJobProductionOwner& owner, Block block,
                                        std::uint32_t detail = 0) {
  owner.state = {StateKind::CallbackFailurePending, {}};
  return gj_block(owner, block, detail);
}

// The drop of a failed authority check.
Drop gj_authority_drop(const OrdinaryType9GoToJobProductionOwner& owner) {
  return owner.root_publication || owner.target_route_publication || owner.authority || owner.handing_on
             ? Drop::RootPublicationMismatch
             : Drop::InitialOwnerMismatch;
}

// The person's Primary Go To Job walk, alive and with its state.
const GoToJobTaskState* gj_primary_walk(const entity::ActorTasks& tasks, std::optional<std::uint64_t> expected_id = {}) {
  const auto id = tasks.task_in_slot(ActorTaskSlot::Primary);
  if (!id || (expected_id && *id != *expected_id)) return nullptr;
  const auto* wrapper = tasks.wrappers().find(*id);
  if (wrapper == nullptr || !wrapper->flags.alive || !wrapper->state) return nullptr;
  return wrapper->state->get_if<actor_task_dispatcher::ActorTaskRuntimeFamily::GoToJob>();
}

bool gj_side_slots_empty(const entity::ActorTasks& tasks) {
  return !tasks.task_in_slot(ActorTaskSlot::Secondary) && !tasks.task_in_slot(ActorTaskSlot::Tertiary);
}

// The person's stored basis, as `now` read it after the pass, is still the
// one read before the pass.
bool gj_same_basis(const PostTaskBasisInput& before, const PostTaskBasisInput& now) {
  return now.basis_unresolved == before.basis_unresolved && (now.basis_unresolved != 0 || now.basis == before.basis);
}

std::expected<ordinary_type9_wander_production::SchedulerGatePass, Outcome> gj_scheduler_gate(
    OrdinaryType9GoToJobProductionOwner& owner, entity::Entity& person, std::uint32_t elapsed_micros,
    qel_formats::world_random::WorldRandom& random) {
  // The person's gate itself: a Wander owner would only carry the id in and
  // the park out.
  bool park = false;
  auto passed =
      ordinary_type9_wander_production::run_person_scheduler_gate(owner.entity_id, person, elapsed_micros, random, park);
  if (passed) return *passed;
  if (park) owner.state = {StateKind::CallbackFailurePending, {}};
  const WanderOutcome& o = passed.error();
  if (o.kind == Kind::SchedulerWaiting) return std::unexpected(Outcome::of(Kind::SchedulerWaiting, owner.entity_id));
  return std::unexpected(Outcome::blocked(owner.entity_id, ordinary_type9_wander_production::person_gate_block<Block>(o.block)));
}

// The Attract Attention root the owner drives, when its publication is that one.
ordinary_type9_wander_production::OrdinaryType9AttractAttentionRootPublication* gj_attract_publication(
    OrdinaryType9GoToJobProductionOwner& owner) {
  if (!owner.root_publication) return nullptr;
  auto* published = std::get_if<OrdinaryType9WanderRootPublication>(&owner.root_publication->root);
  return published != nullptr ? published->attract_attention() : nullptr;
}

// An Attract Attention root the owner drives takes in, after the owner's own
// pass, what that pass may change of the person; the next root the person is
// being handed on to must still hold as it stands; any other root is proved
// when the frame's basis is published.
bool gj_refresh_retained_publication(OrdinaryType9GoToJobProductionOwner& owner, const entity::Entity& person) {
  if (owner.handing_on) return ordinary_type9_current_task::authenticates_retained_entity(*owner.handing_on, person);
  auto* attract = gj_attract_publication(owner);
  return attract == nullptr || attract->refresh_after_owned_dispatch(person);
}

// The frame's outer tail once its basis is published: it commits the
// person's motion, plays its surface and may begin its standard death. The
// outcome decided with the basis is reported once the tail completes; a tail
// that cannot start or must wait reports its block, the owner keeps the
// published frame and the tail starts again on the next tick. In the frame
// that publishes the basis, `published_basis_words` are the words it was
// built from.
OrdinaryType9GoToJobOwnerTick gj_finish_outer_tail(OrdinaryType9GoToJobProductionOwner& owner,
                                                   entity::EntityManager& store, const SchedulerFrameContext& frame,
                                                   const std::array<std::uint16_t, 3>* published_basis_words = nullptr) {
  namespace ot = ordinary_type9_outer_tail;
  const std::uint32_t id = owner.entity_id;
  if (store.find_entity(id) == nullptr) return gj_drop(id, Drop::EntityUnavailable);
  if (owner.state.kind != StateKind::PostBasisTailPending) {
    qel_core::fatal_stop("internal error: entered unreachable code: only a published F70 state enters the outer tail");
  }
  const ot::OuterTailRun run = ot::run_frame_outer_tail(
      store, owner.frame_token, id, owner.waiting_tail, owner.next_transaction_id, frame.cache, frame.fx,
      owner.state.input.callback_elapsed_micros, owner.state.input.frame_word, published_basis_words);
  if (const auto dropped = ot::outer_tail_drop<Drop>(run)) return gj_drop(id, *dropped);
  if (run.kind == ot::OuterTailRun::Kind::Exploding) {
    OrdinaryType9GoToJobOwnerTick ended = gj_ended(Outcome::of(Kind::SurfaceLifecycleClass14Published, id));
    ended.class14 = run.class14;
    return ended;
  }
  // The tail's motion is the owner's own: an Attract Attention root it
  // drives takes the person's new place in.
  if (!gj_refresh_retained_publication(owner, *store.find_entity(id))) return gj_drop(id, Drop::RootPublicationMismatch);
  if (run.kind != ot::OuterTailRun::Kind::Completed) return gj_block(owner, ot::outer_tail_block<Block>(run), run.detail);
  if (!owner.branch_success) qel_core::fatal_stop("F70 retains the exact branch success until outer completion");
  if (owner.handing_on) {
    return ordinary_type9_wander_production::hand_on_after_tail<OrdinaryType9GoToJobOwnerTick>(std::move(*owner.handing_on),
                                                                                               *owner.branch_success);
  }
  owner.observe_outer_tail(run.observation);
  const Outcome outcome = *owner.branch_success;
  owner.branch_success.reset();
  return gj_keep(owner, outcome);
}

// Publishes the basis of the frame and hands the frame to its outer tail.
OrdinaryType9GoToJobOwnerTick gj_publish_post_task_basis(OrdinaryType9GoToJobProductionOwner& owner,
                                                         entity::EntityManager& store, const PostTaskBasisInput& input,
                                                         const Outcome& retained, const SchedulerFrameContext& frame) {
  entity::Entity* person = store.find_entity(owner.entity_id);
  if (person == nullptr) return gj_drop(owner.entity_id, Drop::EntityUnavailable);
  if (store.actor_lease(owner.entity_id) != owner.frame_token) return gj_drop(owner.entity_id, Drop::ActorLeaseChanged);
  if (!post_task_owner_authority_authenticates(owner, *person)) {
    return gj_drop(owner.entity_id, gj_authority_drop(owner));
  }
  // The input was read from the person once its pass was over, and nothing
  // changed the person since: its angle words and basis are the person's own.
#ifndef NDEBUG
  if (!ordinary_type9_wander_production::post_task_basis_input_authenticates(input, *person)) {
    qel_core::fatal_stop("a frame's basis input is read from its person after the pass");
  }
#endif
  const std::array<std::uint16_t, 3> words = type8_go_to_job_production::publish_type8_post_task_body_basis(*person);
  owner.state = {StateKind::PostBasisTailPending, input};
  owner.branch_success = retained;
  return gj_finish_outer_tail(owner, store, frame, &words);
}

// A Wander root (or an initializer's fallback) published in this owner's
// pass goes on under a Wander owner once its frame has completed: that owner
// settles the frame and runs the person's next frames.
OrdinaryType9WanderProductionOwner gj_wander_successor(const OrdinaryType9GoToJobProductionOwner& owner,
                                                       OrdinaryType9WanderRootPublication publication) {
  OrdinaryType9WanderProductionOwner next;
  static_cast<OrdinaryType9ProductionOwner&>(next) = static_cast<const OrdinaryType9ProductionOwner&>(owner);
  next.state = {ordinary_type9_wander_production::OrdinaryType9WanderProductionState::Kind::PostBasisTailPending,
                owner.state.input};
  next.root_publication = std::move(publication);
  next.next_transaction_id = owner.next_transaction_id;
  return next;
}

// The root services of a Go To Job root's end: the proof that the request
// still describes the person's walk, and the applications of the next root.
// Wander and Go To Job roots are installed in the pass; Run Away and
// Attract Attention stay deferred with their preflight block.
class GjRootServices final : public selected_go_to_job_adapter::GoToJobRootTransitionServices {
 public:
  GjRootServices(entity::Entity& person, const entity::EntityManager& store, SelectedWanderAdapter& frame,
                 const wander_app::OrdinaryType9RootWanderEntityFacts& facts, const AllocationChecks& checks,
                 qel_formats::world_random::WorldRandom& random)
      : person_(person), store_(store), frame_(frame), facts_(facts), checks_(checks), random_(random) {}

  bool authenticates_root_transition_parts(const rt::WanderRootTransitionRequest& request,
                                           const entity::ActorTasks& owner) const override {
    return ordinary_type9_go_to_job_production::authenticates_root_transition_parts(
        person_.id, false, owner, person_.type9_pending_initial_selection, person_.type9_selected_runtime_kind,
        person_.behavior_context, request);
  }

  rt::WanderRootApplicationOutcome apply_root(rt::WanderNextRoot root,
                                              ordinary_type9_root_reselection::OrdinaryType9RootReselectionPlan plan,
                                              entity::ActorTasks& owner, std::span<const rt::Candidate>) override {
    const entity::EntityTypeRuntimeMetadata* metadata = frame_.pass().metadata;
    if (metadata == nullptr) return {false, false, std::move(plan), 0};
    if (&owner != &person_.actor_tasks) qel_core::fatal_stop("the Go To Job adapter lends the person's own task owner");
    switch (root) {
      case rt::WanderNextRoot::Wander: return apply_wander(*metadata, std::move(plan));
      case rt::WanderNextRoot::GoToJob: return apply_go_to_job(*metadata, std::move(plan));
      case rt::WanderNextRoot::RunAway:
      case rt::WanderNextRoot::AttractAttention:
        // Applied by the Wander owner the person is handed to, with this plan.
        root_left_to_owner = true;
        break;
    }
    return {false, false, std::move(plan), 0};
  }

  std::optional<actor_task_dispatcher::OrdinaryType9AttractAttentionCandidateOwner> applied_attract_publication()
      const override {
    return std::nullopt;
  }
  ordinary_type9_fleeing_handoff::RunAwayHandoffPublication* applied_run_away_publication() override { return nullptr; }
  std::span<const rt::Candidate> candidate_snapshots() override { return frame_.candidate_snapshots(); }
  std::vector<rt::Candidate>* candidate_storage() override {
    static thread_local std::vector<rt::Candidate> storage;
    return &storage;
  }

  // What the applied root published, and the outcome it reports.
  std::optional<OrdinaryType9GoToJobRootPublication> publication;
  Outcome outcome;
  // The chosen root is one the pass leaves to a Wander owner's retry.
  bool root_left_to_owner = false;
  // The root that ends: the walk, or an Attract Attention root the owner
  // drives, whose person a new walk starts from.
  wander_app::OrdinaryType9RootPredecessorKind predecessor = wander_app::OrdinaryType9RootPredecessorKind::GoToJob;

 private:
  rt::WanderRootApplicationOutcome apply_wander(const entity::EntityTypeRuntimeMetadata& metadata,
                                                ordinary_type9_root_reselection::OrdinaryType9RootReselectionPlan plan) {
    wander_app::OrdinaryType9RootWanderPredecessorParts parts = wander_app::OrdinaryType9RootWanderPredecessorParts::of(person_);
    const wander_app::ExpectedTaskVisits visits = wander_app::task_visits_of(person_.actor_tasks);
    // The Wander application drops the plan's list: its storage is kept for
    // the next change of root (a refused plan gets its list back).
    std::vector<rt::Candidate>& kept = *candidate_storage();
    kept = std::move(plan.candidates);
    auto applied = wander_app::apply_ordinary_type9_root_wander_parts(facts_, metadata, std::move(plan), visits, parts,
                                                                      checks_[0], random_);
    if (!applied) {
      ordinary_type9_root_reselection::OrdinaryType9RootReselectionPlan refused = std::move(applied.error().plan);
      refused.candidates = std::move(kept);
      return {false, false, std::move(refused), static_cast<std::uint32_t>(applied.error().error.kind)};
    }
    if (auto* published = std::get_if<wander_app::OrdinaryType9RootWanderPublished>(&*applied)) {
      publication = OrdinaryType9GoToJobRootPublication{OrdinaryType9WanderRootPublication{published->owner}};
      outcome = Outcome::of(Kind::RootWanderPublished, person_.id);
      outcome.constructor_speed_raw = published->evidence.sub_a_target_speed_raw;
      outcome.constructor_sample = published->evidence.random_sample_low16;
      return {true, false, std::nullopt, 0};
    }
    publication = OrdinaryType9GoToJobRootPublication{OrdinaryType9WanderRootPublication{
        OrdinaryType9InitializerFallbackPublication::of(person_, OrdinaryType9InitializerFallbackPublication::Root::Wander)}};
    outcome = Outcome::of(Kind::RootInitializerFallbackPublished, person_.id);
    outcome.failure_entry = std::get<wander_app::OrdinaryType9WanderInitializerFailure>(*applied).entry;
    return {true, true, std::nullopt, 0};
  }

  rt::WanderRootApplicationOutcome apply_go_to_job(const entity::EntityTypeRuntimeMetadata& metadata,
                                                   ordinary_type9_root_reselection::OrdinaryType9RootReselectionPlan plan) {
    const auto* axis = person_.actor_common_axis.known_value();
    const auto* drive = person_.propulsion_runtime.known_value();
    if (axis == nullptr || drive == nullptr || !*drive) {
      return {false, false, std::move(plan), static_cast<std::uint32_t>(
                                                 job_app::OrdinaryType9RootGoToJobPreflightErrorKind::ActorCommonAxisUnresolved)};
    }
    std::vector<go_to_job::GoToJobCandidateEvidence>& evidence = evidence_list();
    go_to_job::go_to_job_candidate_evidence(store_.entities(), evidence);
    const entity_collision_state::CommonAxisDescriptor expected_axis = *axis;
    const entity::SubAPropulsionRuntime expected_sub_a = **drive;
    auto applied = job_app::apply_ordinary_type9_root_go_to_job_from_predecessor(
        person_, metadata, std::move(plan), wander_app::task_visits_of(person_.actor_tasks), expected_axis,
        expected_sub_a, evidence, predecessor, random_, candidate_storage());
    if (!applied) {
      return {false, false, std::move(applied.error().plan), static_cast<std::uint32_t>(applied.error().error.kind)};
    }
    if (auto* published = std::get_if<job_app::OrdinaryType9RootGoToJobPublication>(&*applied)) {
      publication = OrdinaryType9GoToJobRootPublication{
          OrdinaryType9GoToJobRootPublished{person_.id, published->task_id, published->target_id}};
      outcome = Outcome::of(Kind::RootGoToJobPublished, person_.id);
      outcome.target_id = published->target_id;
      outcome.constructor_speed_raw = published->constructor.sub_a_target_speed_raw;
      return {true, false, std::nullopt, 0};
    }
    const auto& failure = std::get<job_app::OrdinaryType9GoToJobInitializerFailure>(*applied);
    publication = OrdinaryType9GoToJobRootPublication{OrdinaryType9WanderRootPublication{
        OrdinaryType9InitializerFallbackPublication::of(person_, OrdinaryType9InitializerFallbackPublication::Root::GoToJob)}};
    outcome = Outcome::of(Kind::RootGoToJobInitializerFallbackPublished, person_.id);
    outcome.target_id = failure.target_id;
    outcome.failure_entry = failure.action_index;
    return {true, true, std::nullopt, 0};
  }

  static std::vector<go_to_job::GoToJobCandidateEvidence>& evidence_list() {
    static thread_local std::vector<go_to_job::GoToJobCandidateEvidence> list;
    return list;
  }

  entity::Entity& person_;
  const entity::EntityManager& store_;
  SelectedWanderAdapter& frame_;
  const wander_app::OrdinaryType9RootWanderEntityFacts& facts_;
  const AllocationChecks& checks_;
  qel_formats::world_random::WorldRandom& random_;
};

// One frame of the people's mover for the walk, as every person's production
// runs it; the adapter's copies of the person's drive and selected components
// follow what the frame wrote.
class GjMover final : public selected_root_adapter::PersonCommonMover<OrdinaryType9GoToJobAdapterError> {
 public:
  GjMover(SelectedWanderAdapter& frame, SelectedGoToJobAdapter& adapter, entity::Entity& person)
      : frame_(frame), adapter_(adapter), person_(person) {}

  std::expected<std::uint8_t, OrdinaryType9GoToJobAdapterError> run(actor_task_owner::ActorTaskId task_id,
                                                                    ActorTaskSlot slot,
                                                                    wander_near_location::WanderNearPrivateState& target,
                                                                    std::uint8_t mode) override {
    auto moved = frame_.run_common_mover(task_id, slot, target, mode);
    adapter_.records.selected = person_.type9_pending_initial_selection;
    adapter_.records.sub_a = person_.propulsion_runtime;
    if (!moved) return std::unexpected(selected_go_to_job_adapter::go_to_job_adapter_error_of(moved.error()));
    return *moved;
  }

 private:
  SelectedWanderAdapter& frame_;
  SelectedGoToJobAdapter& adapter_;
  entity::Entity& person_;
};

// One set of lists serves every person's pass.
ordinary_type9_wander_production::OrdinaryType9WanderFrameLists& gj_frame_lists() {
  static thread_local ordinary_type9_wander_production::OrdinaryType9WanderFrameLists lists;
  return lists;
}

// A Wander owner's outcome under this owner's names.
Outcome gj_outcome_of(const WanderOutcome& o) {
  Outcome outcome = Outcome::of(o.kind, o.entity_id);
  outcome.callback_elapsed_micros = o.callback_elapsed_micros;
  outcome.constructor_speed_raw = o.constructor_speed_raw;
  outcome.constructor_sample = o.constructor_sample;
  outcome.target_id = o.target_id;
  outcome.failure_entry = o.failure_entry;
  outcome.block_detail = o.block_detail;
  // The two owners list their drops alike.
  using WanderDrop = ordinary_type9_wander_production::OrdinaryType9WanderProductionDrop;
  static_assert(static_cast<int>(Drop::RootPublicationMismatch) == static_cast<int>(WanderDrop::RootPublicationMismatch));
  static_assert(static_cast<int>(Drop::PostTaskFrameMismatch) == static_cast<int>(WanderDrop::PostTaskFrameMismatch));
  static_assert(static_cast<int>(Drop::OuterTailStateMismatch) == static_cast<int>(WanderDrop::OuterTailStateMismatch));
  outcome.drop = static_cast<Drop>(o.drop);
  return outcome;
}

// The Wander owner a parked transition of this owner is retried under: the
// same person, lease and transaction counter, its authority as the person's
// graph stands now.
OrdinaryType9WanderProductionOwner gj_wander_holder(const OrdinaryType9GoToJobProductionOwner& owner,
                                                    const entity::Entity& person) {
  OrdinaryType9WanderProductionOwner next;
  static_cast<OrdinaryType9ProductionOwner&>(next) = static_cast<const OrdinaryType9ProductionOwner&>(owner);
  next.settle_outer_tail();
  next.next_transaction_id = owner.next_transaction_id;
  ordinary_type9_run_away_production::root_handoff::refresh_handed_authority(next, person);
  return next;
}

// A walk's end that chose a root this pass does not apply (Run Away,
// Attract Attention): the person goes to a Wander owner holding the
// transition parked with its plan, the frozen frame and the predecessor's
// evidence as they stand now, and that owner's retry runs at once. The root
// it applies goes on under its own owner; a refused retry stays parked in the
// Wander owner with its block.
OrdinaryType9GoToJobOwnerTick gj_hand_over_root(OrdinaryType9GoToJobProductionOwner& owner,
                                                selected_go_to_job_adapter::OrdinaryType9GoToJobDeferredRootTransition deferred,
                                                const SelectedWanderAdapter& frame_adapter, const PostTaskBasisInput& input,
                                                entity::EntityManager& store, const SchedulerFrameContext& frame,
                                                qel_formats::world_random::WorldRandom& random,
                                                const ordinary_type9_wander_production::WanderRootOutlets& outlets) {
  const entity::Entity* person = store.find_entity(owner.entity_id);
  if (person == nullptr) return gj_drop(owner.entity_id, Drop::EntityUnavailable);
  OrdinaryType9WanderProductionOwner next = gj_wander_holder(owner, *person);
  ordinary_type9_wander_production::park_deferred_root_transition(
      next, std::move(static_cast<rt::OrdinaryType9WanderDeferredRootTransition&>(deferred)),
      ordinary_type9_wander_production::frozen_dispatcher_continuation(frame_adapter, deferred), input, ordinary_type9_wander_production::parked_evidence_of(*person));
  auto ticked =
      ordinary_type9_wander_production::retry_parked_root_transition(std::move(next), store, frame, random, outlets);
  OrdinaryType9GoToJobOwnerTick handed = gj_handed(gj_outcome_of(ticked.outcome), std::move(ticked.owner));
  handed.class14 = ticked.class14;
  handed.successor = std::move(ticked.successor);
  return handed;
}

// A Wander owner's block under this owner's name (the ones its retry gives).
Block gj_block_of(ordinary_type9_wander_production::OrdinaryType9WanderProductionBlock block) {
  using W = ordinary_type9_wander_production::OrdinaryType9WanderProductionBlock;
  switch (block) {
    case W::RootTransitionRequestChanged: return Block::RootTransitionRequestChanged;
    case W::RootTaskVisitsUnavailable: return Block::RootTaskVisitsUnavailable;
    case W::RootPredecessorActorCommonAxisUnavailable: return Block::RootPredecessorActorCommonAxisUnavailable;
    case W::RootPredecessorActorCommonAxisChanged: return Block::RootPredecessorActorCommonAxisChanged;
    case W::RootPredecessorSubAUnavailable: return Block::RootPredecessorSubAUnavailable;
    case W::RootPredecessorSubAChanged: return Block::RootPredecessorSubAChanged;
    case W::RootPredecessorActorAnimationUnavailable: return Block::RootPredecessorActorAnimationUnavailable;
    case W::RootPredecessorActorAnimationChanged: return Block::RootPredecessorActorAnimationChanged;
    case W::RootDispatcherContinuationUnavailable: return Block::RootDispatcherContinuationUnavailable;
    case W::RootDispatcherContinuationMismatch: return Block::RootDispatcherContinuationMismatch;
    case W::ActiveModelUnavailable: return Block::ActiveModelUnavailable;
    case W::RootReselection: return Block::RootReselection;
    case W::UnsupportedRootSelection: return Block::UnsupportedRootSelection;
    case W::RootWanderPreflight: return Block::RootWanderPreflight;
    case W::RootGoToJobPreflight: return Block::RootGoToJobPreflight;
    case W::RootRunAwayPreflight: return Block::RootRunAwayPreflight;
    case W::RootAttractAttentionPreflight: return Block::RootAttractAttentionPreflight;
    case W::AuthoredRunAwayAudioUnresolved: return Block::AuthoredRunAwayAudioUnresolved;
    case W::AuthoredRunAwayAudioMismatch: return Block::AuthoredRunAwayAudioMismatch;
    case W::RuntimeMetadataUnavailable: return Block::RuntimeMetadataUnavailable;
    default: return Block::RootTransitionPending;
  }
}

// The retry of a transition this owner parked, run on each tick while it
// waits: the checks and the application are the Wander owner's retry over
// the same frozen pass (the person's own selected components name the root
// that ends). A check that still fails keeps this owner parked, with what
// the retry bound (its plan, the predecessor's evidence) kept for the next
// frame; once the transition goes on, the applied root goes on under the
// owner that retry hands it to.
OrdinaryType9GoToJobOwnerTick gj_retry_parked(OrdinaryType9GoToJobProductionOwner& owner, entity::EntityManager& store,
                                              const SchedulerFrameContext& frame,
                                              qel_formats::world_random::WorldRandom& random,
                                              const ordinary_type9_wander_production::WanderRootOutlets& outlets) {
  if (!owner.dispatcher_continuation) return gj_block(owner, Block::RootDispatcherContinuationUnavailable);
  const entity::Entity* person = store.find_entity(owner.entity_id);
  if (person == nullptr) return gj_drop(owner.entity_id, Drop::EntityUnavailable);
  const OrdinaryType9GoToJobParkedRootTransition& parked = *owner.dispatcher_continuation;
  OrdinaryType9WanderProductionOwner next = gj_wander_holder(owner, *person);
  next.state = {ordinary_type9_wander_production::OrdinaryType9WanderProductionState::Kind::RootTransitionPending,
                owner.state.input};
  next.parked = std::make_shared<const ordinary_type9_wander_production::OrdinaryType9WanderParkedRootTransition>(
      ordinary_type9_wander_production::OrdinaryType9WanderParkedRootTransition{
          static_cast<const rt::OrdinaryType9WanderDeferredRootTransition&>(parked.transition), parked.continuation,
          parked.evidence});
  auto ticked =
      ordinary_type9_wander_production::retry_parked_root_transition(std::move(next), store, frame, random, outlets);
  using WKind = ordinary_type9_wander_production::OrdinaryType9WanderProductionOutcome::Kind;
  if (ticked.outcome.kind == WKind::Blocked && ticked.owner && ticked.owner->parked &&
      ticked.owner->state.kind ==
          ordinary_type9_wander_production::OrdinaryType9WanderProductionState::Kind::RootTransitionPending) {
    OrdinaryType9GoToJobParkedRootTransition kept = parked;
    static_cast<rt::OrdinaryType9WanderDeferredRootTransition&>(kept.transition) = ticked.owner->parked->transition;
    kept.evidence = ticked.owner->parked->evidence;
    kept.block = gj_block_of(ticked.outcome.block);
    kept.detail = ticked.outcome.block_detail;
    owner.dispatcher_continuation = std::make_shared<const OrdinaryType9GoToJobParkedRootTransition>(std::move(kept));
    const Block block = owner.dispatcher_continuation->block;
    const std::uint32_t detail = owner.dispatcher_continuation->detail;
    return gj_block(owner, block, detail);
  }
  OrdinaryType9GoToJobOwnerTick handed = gj_handed(gj_outcome_of(ticked.outcome), std::move(ticked.owner));
  handed.class14 = ticked.class14;
  handed.outcome.block = gj_block_of(ticked.outcome.block);
  handed.successor = std::move(ticked.successor);
  return handed;
}

// Parks a transition the pass could not apply: a resumable one waits for its
// retry with the frame's basis input, any other leaves the owner failed.
Block gj_park(OrdinaryType9GoToJobProductionOwner& owner,
              selected_go_to_job_adapter::OrdinaryType9GoToJobDeferredRootTransition deferred,
              const SelectedGoToJobAdapter& adapter, const SelectedWanderAdapter& frame_adapter,
              const entity::Entity& person, const PostTaskBasisInput& input, std::uint32_t& detail) {
  const Block block = deferred_block(deferred.block);
  switch (deferred.block.kind) {
    case rt::WanderRootTransitionBlockKind::UnsupportedRootSelection: detail = deferred.block.class_id; break;
    case rt::WanderRootTransitionBlockKind::AuthoredRunAwayAudioMismatch:
      // The cry found, as every retry reports it: the id, and its period above.
      detail = std::uint32_t{deferred.block.actual_sound_id.id} | deferred.block.actual_period_raw << 16;
      break;
    case rt::WanderRootTransitionBlockKind::RootReselection:
      detail = deferred.block.reselection ? static_cast<std::uint32_t>(deferred.block.reselection->code) : 0;
      break;
    default: detail = deferred.block.preflight_error; break;
  }
  const bool resumable = deferred.flag == 1;
  owner.state = {resumable ? StateKind::RootTransitionPending : StateKind::CallbackFailurePending,
                 resumable ? input : PostTaskBasisInput{}};
  owner.root_task_visits = adapter.root_task_visits;
  if (const auto* axis = person.actor_common_axis.known_value()) owner.predecessor_axis = *axis;
  // A plan made in the pass binds the predecessor as it stands now.
  ordinary_type9_wander_production::OrdinaryType9WanderParkedEvidence evidence =
      deferred.plan ? ordinary_type9_wander_production::parked_evidence_of(person)
                    : ordinary_type9_wander_production::OrdinaryType9WanderParkedEvidence{};
  auto continuation = ordinary_type9_wander_production::frozen_dispatcher_continuation(frame_adapter, deferred);
  owner.dispatcher_continuation = std::make_shared<const OrdinaryType9GoToJobParkedRootTransition>(
      OrdinaryType9GoToJobParkedRootTransition{std::move(deferred), block, detail, std::move(continuation),
                                               std::move(evidence)});
  return block;
}

// The Candidate of the Attract Attention root the owner drives accepted a
// target and handed the person over in the pass (`pending`): the person
// walks to it on a Target Route. The frame's basis is published and the
// person goes on under the Attract Attention owner, which runs Target Routes;
// a hand-off whose route is no longer the person's leaves the owner failed.
OrdinaryType9GoToJobOwnerTick gj_take_candidate_route(
    OrdinaryType9GoToJobProductionOwner& owner, entity::EntityManager& store, entity::Entity& person,
    const SchedulerFrameContext& frame, const selected_root_adapter::OrdinaryType9PendingCandidateRecord& pending,
    const actor_task_dispatcher::OrdinaryType9AttractAttentionCandidateOwner& record, const PostTaskBasisInput& input) {
  namespace ap = ordinary_type9_attract_attention_production;
  auto handed = ap::hand_person_to_candidate(store, person, owner.frame_token, owner.next_transaction_id,
                                             owner.waiting_tail, frame, pending, record.context_auxiliary_at_issuance,
                                             input);
  return ap::end_frame_on_candidate_hand_on<OrdinaryType9GoToJobOwnerTick, Drop, Block, Outcome>(
      std::move(owner), std::move(handed), static_cast<std::uint32_t>(pending.kind), input,
      [](OrdinaryType9GoToJobProductionOwner kept, std::uint32_t kind) {
        return with_kept_owner(gj_freeze(kept, Block::Dispatcher, kind), std::move(kept));
      });
}

// One dispatcher pass over the person's task slots with the Go To Job
// adapter, and the resolution of the frame it leaves. `attract_candidate` is
// the Candidate record of an Attract Attention root the owner drives (none
// while the person walks to its job).
OrdinaryType9GoToJobOwnerTick gj_run_pass(
    OrdinaryType9GoToJobProductionOwner& owner, entity::EntityManager& store, const SchedulerFrameContext& frame,
    qel_formats::world_random::WorldRandom& random, const AllocationChecks& allocation_checks,
    const ordinary_type9_wander_production::WanderRootOutlets& outlets, entity::Entity& person_in_pass,
    const ordinary_type9_wander_production::SchedulerGatePass& gate_pass, const PostTaskBasisInput& before,
    const wander_app::OrdinaryType9RootWanderEntityFacts& facts, const entity::EntityTypeRuntimeMetadata* metadata,
    std::optional<actor_task_dispatcher::OrdinaryType9AttractAttentionCandidateOwner> attract_candidate,
    const GoToJobDispatch* dispatch) {
  const std::uint32_t id = owner.entity_id;
  const ordinary_type9_wander_production::SchedulerGatePass* gate = &gate_pass;
  std::optional<common_mover::actor_abdi::ActorAbdiTopology> topology;
  if (metadata != nullptr) {
    auto built =
        common_mover::actor_abdi::ActorAbdiTopology::from_metadata(PERSON_TYPE, *metadata, &store.type_metadata);
    if (built) topology = std::move(*built);
  }
  entity::Entity* person = &person_in_pass;
  const std::uint64_t raw = person->position_raw();
  const selected_root_adapter::RawPositionWords position = {
      static_cast<std::int16_t>(raw), static_cast<std::int16_t>(raw >> 16), static_cast<std::int16_t>(raw >> 32)};
  SelectedWanderAdapter::Pass pass{.entity_id = id,
                                   .credited_micros = gate->credited_micros,
                                   .fresh_callback = gate->fresh_callback,
                                   .mover_frame_words = frame.mover_frame_words,
                                   .root_facts = facts,
                                   .position_raw = position,
                                   .metadata = metadata,
                                   .topology = std::move(topology)};
  SelectedWanderAdapter mover_frame(std::move(pass), person_in_pass, store, gj_frame_lists(), frame.terrain, random,
                                    owner.next_transaction_id);

  // The walk's job and the person itself are the actors its step reads.
  std::array<selected_root_adapter::PersonNearbyActor, 2> nearby{selected_root_adapter::person_nearby_actor(*person), {}};
  std::size_t nearby_count = 1;
  if (const GoToJobTaskState* walk = gj_primary_walk(person->actor_tasks)) {
    const std::uint32_t job = walk->shared_target_route.private_state.tracked_entity_handle;
    if (const entity::Entity* target = job != 0 ? store.find_entity(job) : nullptr; target != nullptr) {
      nearby[nearby_count++] = selected_root_adapter::person_nearby_actor(*target);
    }
  }

  SelectedGoToJobAdapter adapter;
  GjRootServices services(*person, store, mover_frame, facts, allocation_checks, random);
  if (attract_candidate) services.predecessor = wander_app::OrdinaryType9RootPredecessorKind::AttractAttention;
  GjMover mover(mover_frame, adapter, *person);
  adapter.random = &random;
  adapter.mover = &mover;
  adapter.position = position;
  adapter.actor_id = id;
  adapter.actors = std::span<const selected_root_adapter::PersonNearbyActor>(nearby.data(), nearby_count);
  adapter.records.collision = person->state_flags;
  adapter.records.context = person->behavior_context;
  adapter.records.selected = person->type9_pending_initial_selection;
  adapter.records.sub_a = person->propulsion_runtime;
  adapter.records.metadata = metadata;
  // The walk's approach box is the one its root was planned with: the
  // person's axis record carries it, and so do the context words the step
  // compares with that record.
  if (const auto* axis = person->actor_common_axis.known_value()) {
    const std::array<std::uint32_t, 2> words{static_cast<std::uint32_t>(axis->strict_axis_limit_raw),
                                             axis->raw_word_at_0x04};
    adapter.actor_common_axis = {0, words};
    adapter.context_words = words;
  } else {
    adapter.actor_common_axis = {1, {}};
  }
  const auto* animation = person->actor_animation_runtime.known_value();
  adapter.animation_state = animation != nullptr && *animation ? 0u : 2u;
  // The production keeps the route open for the walk's step.
  adapter.route_gate_word = 1;
  adapter.root_facts = {.entity_id = id, .presence = {}, .active_model = person->active_model,
                        .own = intro2_type9::candidate(*person)};
  for (const ActorTaskSlot slot : actor_task_owner::ACTOR_TASK_SLOTS) {
    if (const auto task = person->actor_tasks.task_in_slot(slot)) {
      adapter.root_task_visits[static_cast<std::size_t>(slot)] = actor_task_owner::ActorTaskVisit{slot, *task};
    }
  }
  adapter.root_services = &services;
  // An Attract Attention root the owner drives: its Candidate and Cue are
  // served against the root's record, the search reading the frame's guard
  // candidates, and the root's axis record is the one the record was issued
  // with.
  std::optional<selected_root_adapter::StoreGuardCandidates> guards;
  if (attract_candidate) {
    mover_frame.animation_policy = ordinary_type9_live::LiveAnimationPolicy::AttractAttention;
    adapter.candidate_record = &*attract_candidate;
    adapter.actor_common_axis = {
        0, {attract_candidate->context_target_at_issuance, attract_candidate->context_auxiliary_at_issuance}};
    adapter.own_guard_ref = guard_location_owner::acquisition::guard_location_entity_ref(*person);
    guards.emplace(store, *person, adapter.own_guard_ref, gj_frame_lists().guard_candidates);
    adapter.guard_candidate_source = &*guards;
  }
  // A Candidate that accepts someone hands the person over inside its
  // search: the Target Route stands in Primary once the pass is over.
  std::uint8_t handoff_status = 0;
  std::array<std::uint32_t, 9> handoff_record{};
  std::optional<guard_location_owner::acquisition::AttractAttentionHandoff> handoff;
  if (attract_candidate) {
    handoff.emplace(
        guard_location_owner::acquisition::person_attract_attention_handoff(*person, handoff_status, handoff_record, random));
    adapter.candidate_handoff = &*handoff;
  }

  const std::uint32_t fresh = gate->fresh_callback ? 1u : 0u;
  auto dispatched = dispatch != nullptr
                        ? (*dispatch)(person->actor_tasks, gate->credited_micros, fresh, adapter)
                        : actor_task_dispatcher::tick_actor_task_dispatcher_from_slot(
                              person->actor_tasks, gate->credited_micros, fresh, ActorTaskSlot::Primary, adapter);
  const bool completed = adapter.completion.has_value();
  if (auto* attract = gj_attract_publication(owner); attract != nullptr && attract_candidate) {
    attract->candidate = *attract_candidate;
  }

  // Resolving the frame.
  person = store.find_entity(id);
  if (person == nullptr) return gj_drop(id, Drop::EntityUnavailable);
  const PostTaskBasisInput input =
      ordinary_type9_wander_production::post_task_basis_input(*person, gate->credited_micros, frame.mover_frame_words[0]);
  if (!gj_same_basis(before, input)) return gj_drop(id, Drop::PostTaskFrameMismatch);

  if (completed) {
    if (!services.publication) return gj_drop(id, Drop::RootPublicationMismatch);
    owner.root_publication = std::move(services.publication);
    if (!post_task_owner_authority_authenticates(owner, *person)) return gj_drop(id, Drop::RootPublicationMismatch);
  }
  if (!dispatched) return gj_freeze(owner, Block::Dispatcher, static_cast<std::uint32_t>(dispatched.error().kind));
  if (attract_candidate && !completed && !dispatched->has_value() && !adapter.pending_candidate.is_none()) {
    return gj_take_candidate_route(owner, store, *person, frame, adapter.pending_candidate, *attract_candidate, input);
  }
  if (dispatched->has_value()) {
    if (completed) return gj_freeze(owner, Block::RootDispatcherContinuationProducedTransition);
    if (!gj_refresh_retained_publication(owner, *person)) return gj_drop(id, Drop::RootPublicationMismatch);
    if (services.root_left_to_owner && (**dispatched).flag == 1 && (**dispatched).plan) {
      return gj_hand_over_root(owner, std::move(**dispatched), mover_frame, input, store, frame, random, outlets);
    }
    std::uint32_t detail = 0;
    const Block block = gj_park(owner, std::move(**dispatched), adapter, mover_frame, *person, input, detail);
    return gj_block(owner, block, detail);
  }
  if (completed) return gj_publish_post_task_basis(owner, store, input, services.outcome, frame);
  if (!gj_refresh_retained_publication(owner, *person)) return gj_drop(id, Drop::RootPublicationMismatch);
  Outcome pending = Outcome::of(Kind::PostBasisTailPending, id);
  pending.callback_elapsed_micros = gate->credited_micros;
  return gj_publish_post_task_basis(owner, store, input, pending, frame);
}

// What a frame's opening leaves for its pass: the person, found again and
// proved to be the owner's, the scheduler gate passed, and the person's
// basis and facts as they stand before its tasks run.
struct GjOpenedFrame {
  entity::Entity* person = nullptr;
  ordinary_type9_wander_production::SchedulerGatePass gate{};
  PostTaskBasisInput before{};
  wander_app::OrdinaryType9RootWanderEntityFacts facts{};
};
// The opening, or the outcome that ends the tick (a drop lets the person go).
// `authority_kept`: the owner's authority check passed earlier in this tick
// and nothing since wrote what it reads.
std::expected<GjOpenedFrame, Outcome> gj_open_frame(OrdinaryType9GoToJobProductionOwner& owner,
                                                    entity::EntityManager& store, const SchedulerFrameContext& frame,
                                                    qel_formats::world_random::WorldRandom& random,
                                                    bool authority_kept) {
  entity::Entity* person = store.find_entity(owner.entity_id);
  if (person == nullptr) return std::unexpected(Outcome::dropped(owner.entity_id, Drop::EntityUnavailable));
  if (!ordinary_type9_wander_production::kept_authority_check(
          authority_kept, [&] { return post_task_owner_authority_authenticates(owner, *person); })) {
    return std::unexpected(Outcome::dropped(owner.entity_id, gj_authority_drop(owner)));
  }
  auto gate = gj_scheduler_gate(owner, *person, frame.elapsed_micros, random);
  if (!gate) return std::unexpected(gate.error());
  return GjOpenedFrame{person, *gate,
                       ordinary_type9_wander_production::post_task_basis_input(*person, gate->credited_micros,
                                                                               frame.mover_frame_words[0]),
                       wander_app::OrdinaryType9RootWanderEntityFacts::from_entity(*person)};
}
OrdinaryType9GoToJobOwnerTick gj_end_opening(OrdinaryType9GoToJobProductionOwner& owner, const Outcome& outcome) {
  if (outcome.kind == Kind::Dropped) return gj_ended(outcome);
  return gj_keep(owner, outcome);
}

// The main frame (the owner is Ready).
OrdinaryType9GoToJobOwnerTick gj_task_step(OrdinaryType9GoToJobProductionOwner& owner, entity::EntityManager& store,
                                           const SchedulerFrameContext& frame,
                                           qel_formats::world_random::WorldRandom& random,
                                           const AllocationChecks& allocation_checks,
                                           const ordinary_type9_wander_production::WanderRootOutlets& outlets,
                                           const GoToJobDispatch* dispatch, bool authority_kept) {
  const entity::EntityTypeRuntimeMetadata* metadata =
      store.type_metadata.size() > PERSON_TYPE ? &std::as_const(store.type_metadata)[PERSON_TYPE] : nullptr;

  auto opened = gj_open_frame(owner, store, frame, random, authority_kept);
  if (!opened) return gj_end_opening(owner, opened.error());
  entity::Entity* person = opened->person;
  if (person->behavior_context.known_value() == nullptr || !*person->behavior_context.known_value()) {
    qel_core::fatal_stop(
        "internal error: entered unreachable code: the authenticated initial owner retains its exact behavior context");
  }

  return gj_run_pass(owner, store, frame, random, allocation_checks, outlets, *person, opened->gate, opened->before,
                     opened->facts, metadata, std::nullopt, dispatch);
}

}  // namespace

Block deferred_block(const rt::WanderRootTransitionBlock& block) {
  using K = rt::WanderRootTransitionBlockKind;
  switch (block.kind) {
    case K::RootTransitionRequestChanged: return Block::RootTransitionRequestChanged;
    case K::RootPredecessorActorCommonAxisUnavailable: return Block::RootPredecessorActorCommonAxisUnavailable;
    case K::RootPredecessorSubAUnavailable: return Block::RootPredecessorSubAUnavailable;
    case K::RootPredecessorActorAnimationUnavailable: return Block::RootPredecessorActorAnimationUnavailable;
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
  }
  return Block::RootTransitionPending;
}

bool authority_graph_decides(const OrdinaryType9GoToJobProductionOwner& owner) {
  return owner.authority && !owner.handing_on && !owner.target_route_publication && !owner.root_publication;
}

bool post_task_owner_authority_authenticates(const OrdinaryType9GoToJobProductionOwner& owner,
                                             const entity::Entity& person) {
  // The current task the owner was built from: the person's graph is still
  // the one that authority records.
  if (authority_graph_decides(owner)) return ordinary_type9_current_task::authenticates_graph(*owner.authority, person);
  if (owner.handing_on) return ordinary_type9_current_task::authenticates_retained_entity(*owner.handing_on, person);
  // The Attract Attention target route the person is handed over to speaks
  // for it first.
  if (owner.target_route_publication) {
    return owner.target_route_publication->owner &&
           attract_attention::validate_target_publication(*owner.target_route_publication->owner, person);
  }
  if (owner.root_publication) {
    if (const auto* wander = std::get_if<OrdinaryType9WanderRootPublication>(&owner.root_publication->root)) {
      return wander->authenticates(person);
    }
    const auto& walk = std::get<OrdinaryType9GoToJobRootPublished>(owner.root_publication->root);
    return person.id == walk.entity_id && person.live == 1 &&
           gj_primary_walk(person.actor_tasks, walk.task_id) != nullptr && gj_side_slots_empty(person.actor_tasks) &&
           person.type9_selected_runtime_kind == entity::OrdinaryType9SelectedRuntimeKind::GoToJobPublished;
  }
  // The person's running Go To Job graph: its Primary walk alone, under the
  // selected components of a published Go To Job root.
  if (person.id != owner.entity_id || person.live != 1 || gj_primary_walk(person.actor_tasks) == nullptr) return false;
  return gj_side_slots_empty(person.actor_tasks) && person.type9_pending_initial_selection.has_value() &&
         !person.type9_birth_custody &&
         person.type9_selected_runtime_kind == entity::OrdinaryType9SelectedRuntimeKind::GoToJobPublished;
}

bool authenticates_root_transition_parts(
    std::uint32_t entity_id, bool optional_runtimes_present, const entity::ActorTasks& tasks,
    const std::optional<entity::OrdinaryType9PendingInitialSelection>& selected,
    const std::optional<entity::OrdinaryType9SelectedRuntimeKind>& selected_kind,
    const entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>& context,
    const rt::WanderRootTransitionRequest& request) {
  const auto* c = context.known_value();
  if (c == nullptr || !*c || (**c).descriptor.program() == nullptr || entity_id != request.entity_id) return false;
  const entity_behavior::BehaviorProgram* go_to_job = entity_behavior::behavior_program(GO_TO_JOB_CLASS);
  if (go_to_job == nullptr || *(**c).descriptor.program() != *go_to_job) return false;
  if (optional_runtimes_present || !request.go_to_job) return false;
  const actor_task_dispatcher::GoToJobTransitionRequest& ended = *request.go_to_job;
  if (ended.visit.slot != ActorTaskSlot::Primary) return false;
  const auto id = tasks.task_in_slot(ActorTaskSlot::Primary);
  if (!id || *id != ended.visit.task_id) return false;
  const auto* wrapper = tasks.wrappers().find(*id);
  if (wrapper == nullptr || !wrapper->flags.alive || wrapper->flags.in_callback || !wrapper->state) return false;
  const auto* state = wrapper->state->get_if<actor_task_dispatcher::ActorTaskRuntimeFamily::GoToJob>();
  if (state == nullptr || *state != request.go_to_job_task) return false;
  const std::uint32_t elapsed = state->shared_target_route.elapsed_ms;
  if (ended.committed_prefix.due() != (elapsed > GO_TO_JOB_LIFETIME_MS)) return false;
  switch (ended.tagged.singleton_address) {
    case actor_task_dispatcher::GO_TO_JOB_KEEP_WHILE_ALIVE_SINGLETON:
      // The walk's lifetime ran out.
      if (elapsed <= GO_TO_JOB_LIFETIME_MS) return false;
      break;
    case selected_go_to_job_adapter::GO_TO_JOB_INVALID_TARGET:
    case selected_go_to_job_adapter::GO_TO_JOB_STOPPED_INSIDE:
    case selected_go_to_job_adapter::GO_TO_JOB_OUTSIDE: break;
    default: return false;
  }
  if (!selected || *selected != request.selected ||
      selected_kind != entity::OrdinaryType9SelectedRuntimeKind::GoToJobPublished) {
    return false;
  }
  return gj_side_slots_empty(tasks);
}

std::uint64_t take_transaction_id(std::uint64_t& counter) {
  const std::uint64_t id = counter == 0 ? 1 : counter;
  counter = id == UINT64_MAX ? 1 : id + 1;
  return id;
}

bool main_base_abort_compatible(const OrdinaryType9GoToJobProductionOwner& owner) {
  // Ready with no tail, or the frame's basis out and its tail completed: the
  // abort rebuilds the person from its initial production and loses nothing
  // of that tail. Anything the root task kept beyond the first root keeps
  // the person out.
  const bool still = owner.state.kind == StateKind::Ready && owner.outer_tail == OrdinaryType9OuterTail::Idle;
  const bool tail_completed =
      owner.state.kind == StateKind::PostBasisTailPending && owner.outer_tail == OrdinaryType9OuterTail::Observed;
  return (still || tail_completed) && !owner.authority && !owner.root_task_visits && !owner.predecessor_axis &&
         !owner.predecessor_sub_a && !owner.predecessor_animation && owner.dispatcher_continuation == nullptr &&
         !owner.root_publication && !owner.current_visit && !owner.target_route_publication && !owner.target_route &&
         !owner.attract_continuation && !owner.branch_success;
}

bool owner_at_rest(const OrdinaryType9GoToJobProductionOwner& owner) {
  const bool rest = owner.state.kind == StateKind::Ready || (owner.state.kind == StateKind::PostBasisTailPending &&
                                                             owner.outer_tail == OrdinaryType9OuterTail::Observed);
  return rest && !owner.branch_success;
}

std::optional<ActorLease> completed_visit_lease(const OrdinaryType9GoToJobProductionOwner& owner,
                                                const entity::EntityManager& store) {
  const bool settled = !owner.dispatcher_continuation && !owner.branch_success &&
                       ordinary_type9_wander_production::root_owner_tail_at_rest(
                           owner, owner.state.kind == StateKind::Ready,
                           owner.state.kind == StateKind::PostBasisTailPending, store);
  return ordinary_type9_wander_production::settled_visit_lease(
      owner, settled, store,
      [&](const entity::Entity& person) { return post_task_owner_authority_authenticates(owner, person); });
}

namespace {

OrdinaryType9GoToJobOwnerTick gj_attract_followup(OrdinaryType9GoToJobProductionOwner& owner,
                                                  entity::EntityManager& store, const SchedulerFrameContext& frame,
                                                  qel_formats::world_random::WorldRandom& random,
                                                  const AllocationChecks& allocation_checks,
                                                  const ordinary_type9_wander_production::WanderRootOutlets& outlets,
                                                  const GoToJobDispatch* dispatch, bool authority_kept) {
  const std::uint32_t id = owner.entity_id;
  if (store.find_entity(id) == nullptr) return gj_drop(id, Drop::EntityUnavailable);
  if (store.actor_lease(id) != owner.frame_token) return gj_drop(id, Drop::ActorLeaseChanged);
  // Without the person's type row nothing runs and the owner stays ready.
  if (store.type_metadata.size() <= PERSON_TYPE) return gj_block(owner, Block::RuntimeMetadataUnavailable);
  const entity::EntityTypeRuntimeMetadata* metadata = &std::as_const(store.type_metadata)[PERSON_TYPE];

  auto opened = gj_open_frame(owner, store, frame, random, authority_kept);
  if (!opened) return gj_end_opening(owner, opened.error());
  entity::Entity* person = opened->person;
  // The Attract Attention root rests on the person's context: without it the
  // owner lets the person go.
  if (person->behavior_context.known_value() == nullptr || !*person->behavior_context.known_value()) {
    return gj_drop(id, Drop::RootPublicationMismatch);
  }
  std::optional<actor_task_dispatcher::OrdinaryType9AttractAttentionCandidateOwner> candidate;
  if (const auto* attract = gj_attract_publication(owner)) candidate = attract->candidate;
  // A root the graph's end applies in place becomes the owner's publication
  // even when the pass then fails: the person was rewritten to it. A Run Away
  // or Attract Attention root it chooses goes with its plan to a Wander
  // owner's retry in this frame, which commits that root's sounds.
  return gj_run_pass(owner, store, frame, random, allocation_checks, outlets, *person, opened->gate, opened->before,
                     opened->facts, metadata, std::move(candidate), dispatch);
}

}  // namespace

OrdinaryType9GoToJobOwnerTick tick_go_to_job_published_attract_followup(
    OrdinaryType9GoToJobProductionOwner owner, entity::EntityManager& store, const SchedulerFrameContext& frame,
    qel_formats::world_random::WorldRandom& random, const AllocationChecks& allocation_checks,
    const ordinary_type9_wander_production::WanderRootOutlets& outlets, const GoToJobDispatch* dispatch) {
  return with_kept_owner(gj_attract_followup(owner, store, frame, random, allocation_checks, outlets, dispatch, false),
                         std::move(owner));
}

OrdinaryType9GoToJobOwnerTick with_kept_owner(OrdinaryType9GoToJobOwnerTick&& ticked,
                                              OrdinaryType9GoToJobProductionOwner&& owner) {
  if (ticked.owner_kept) {
    ticked.owner.emplace(std::move(owner));
    ticked.owner_kept = false;
  }
  return std::move(ticked);
}

OrdinaryType9GoToJobOwnerTick tick_ordinary_type9_go_to_job_owner_with_random_and_allocators(
    OrdinaryType9GoToJobProductionOwner&& owner, entity::EntityManager& store, const SchedulerFrameContext& frame,
    qel_formats::world_random::WorldRandom& random, const AllocationChecks& allocation_checks,
    const ordinary_type9_wander_production::WanderRootOutlets& outlets, const GoToJobDispatch* dispatch) {
  return with_kept_owner(
      tick_ordinary_type9_go_to_job_owner_in_place(owner, store, frame, random, allocation_checks, outlets, dispatch),
      std::move(owner));
}

OrdinaryType9GoToJobOwnerTick tick_ordinary_type9_go_to_job_owner_in_place(
    OrdinaryType9GoToJobProductionOwner& owner, entity::EntityManager& store, const SchedulerFrameContext& frame,
    qel_formats::world_random::WorldRandom& random, const AllocationChecks& allocation_checks,
    const ordinary_type9_wander_production::WanderRootOutlets& outlets, const GoToJobDispatch* dispatch) {
  const std::uint32_t id = owner.entity_id;
  const entity::Entity* person = store.find_entity(id);
  if (person == nullptr) return gj_drop(id, Drop::EntityUnavailable);
  if (store.actor_lease(id) != owner.frame_token) return gj_drop(id, Drop::ActorLeaseChanged);

  // Whether the authority check passed in this tick with nothing it reads
  // (the person, the owner's hand-on, route, publication and authority)
  // written since.
  bool authority_kept = false;
  switch (owner.state.kind) {
    case StateKind::PostBasisTailPending: {
      if (!post_task_owner_authority_authenticates(owner, *person)) return gj_drop(id, gj_authority_drop(owner));
      authority_kept = true;
      if (owner.outer_tail != OrdinaryType9OuterTail::Observed) {
        // The tail did not complete: one that waits is resumed; one that did
        // not start starts again while the basis it published still stands.
        if (!owner.waiting_tail.custody &&
            (!ordinary_type9_wander_production::published_basis_stands(owner.state.input, *person) ||
             !owner.branch_success)) {
          return gj_drop(id, Drop::PostBasisPublicationMismatch);
        }
        return gj_finish_outer_tail(owner, store, frame);
      }
      // The previous frame's tail completed. A Wander root it published goes
      // on under its own owner; a Go To Job walk it published is the
      // person's running graph from now on.
      // An Attract Attention root stays with the owner, which goes on driving
      // it.
      if (owner.root_publication && gj_attract_publication(owner) == nullptr) {
        if (auto* wander = std::get_if<OrdinaryType9WanderRootPublication>(&owner.root_publication->root)) {
          OrdinaryType9WanderProductionOwner next = gj_wander_successor(owner, std::move(*wander));
          auto ticked = ordinary_type9_wander_production::tick_ordinary_type9_wander_owner_with_random_and_all_allocators(
              std::move(next), store, frame, random, outlets);
          OrdinaryType9GoToJobOwnerTick handed = gj_handed(gj_outcome_of(ticked.outcome), std::move(ticked.owner));
          handed.class14 = ticked.class14;
          handed.successor = std::move(ticked.successor);
          return handed;
        }
        // A walk it published is the person's running graph now; an
        // authority the owner was built with describes the walk it left.
        owner.root_publication.reset();
        owner.authority.reset();
        authority_kept = false;
      }
      owner.settle_outer_tail();
      owner.state = {StateKind::Ready, {}};
      if (!ordinary_type9_wander_production::kept_authority_check(
              authority_kept, [&] { return post_task_owner_authority_authenticates(owner, *person); })) {
        return gj_drop(id, Drop::RootPublicationMismatch);
      }
      authority_kept = true;
      break;
    }
    case StateKind::RootTransitionPending:
      // The parked transition is tried again; a plan it keeps is not drawn
      // again.
      return gj_retry_parked(owner, store, frame, random, outlets);
    case StateKind::CallbackFailurePending:
      return gj_block(owner, Block::CallbackFailurePending);
    case StateKind::Ready:
      break;
  }
  if (owner.current_visit && gj_attract_publication(owner) != nullptr && owner.state.kind == StateKind::Ready) {
    return gj_attract_followup(owner, store, frame, random, allocation_checks, outlets, dispatch, authority_kept);
  }
  if (owner.target_route_publication) {
    return gj_block(owner, Block::TargetRouteTransitionPending);
  }
  return gj_task_step(owner, store, frame, random, allocation_checks, outlets, dispatch, authority_kept);
}

}  // namespace qel_game::ordinary_type9_go_to_job_production

namespace qel_game {

OrdinaryType9GoToJobProductionOwner OrdinaryType9GoToJobProductionOwner::fork_for_main_base_abort_transaction() const {
  OrdinaryType9GoToJobProductionOwner fork = *this;
  fork.waiting_tail = ordinary_type9_outer_tail::fork_waiting_tail(waiting_tail);
  if (dispatcher_continuation) {
    fork.dispatcher_continuation =
        std::make_shared<const ordinary_type9_go_to_job_production::OrdinaryType9GoToJobParkedRootTransition>(
            *dispatcher_continuation);
  }
  return fork;
}

}  // namespace qel_game
