#include "qel_game/families/ordinary_type9/ordinary_type9_wander_production.hpp"

#include <algorithm>
#include <utility>

#include "qel_core/fatal.hpp"
#include "qel_game/families/common/actor_task_dispatcher/entry.hpp"
#include "qel_game/families/common/search_attack.hpp"
#include "qel_game/families/ordinary_type9/attract_attention.hpp"
#include "qel_game/families/ordinary_type9/go_to_job.hpp"
#include "qel_game/families/ordinary_type9/intro2_type9.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_go_to_job_production.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_outer_tail.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_attract_attention_production.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_current_task.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_root_attract_attention_application.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_root_go_to_job_application.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_root_run_away_application.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_root_visit_lease.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_run_away_production.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_live.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_units.hpp"
#include "qel_game/population/environment.hpp"
#include "qel_game/scheduler/entity_scheduler.hpp"

namespace qel_game::ordinary_type9_wander_production {

namespace {

using actor_task_owner::ActorTaskSlot;
using Block = OrdinaryType9WanderProductionBlock;
using Drop = OrdinaryType9WanderProductionDrop;
using Kind = OrdinaryType9WanderProductionOutcome::Kind;
using StateKind = OrdinaryType9WanderProductionState::Kind;
using Outcome = OrdinaryType9WanderProductionOutcome;

constexpr std::uint32_t PERSON_TYPE = 9;
constexpr std::uint32_t OWNER_STATE_KNOWN = 1u << 17 | 1u << 31;
constexpr std::uint32_t REMOTE_OWNER = 1u << 31;
constexpr std::uint32_t CALLBACK_ENABLED = 1u << 17;
constexpr std::uint32_t NO_EARLY_CALLBACKS = 1u << 25;
constexpr std::uint32_t BODY_BASIS_REBUILT = 0x4;
constexpr std::uint32_t SCHEDULER_RESET_VALUE = 0x00468805;

OrdinaryType9WanderOwnerTick wp_ended(const Outcome& outcome) { return ended_tick<OrdinaryType9WanderOwnerTick>(outcome); }
OrdinaryType9WanderOwnerTick wp_keep(OrdinaryType9WanderProductionOwner&& owner, const Outcome& outcome) {
  return kept_tick<OrdinaryType9WanderOwnerTick>(std::move(owner), outcome);
}
OrdinaryType9WanderOwnerTick wp_drop(std::uint32_t id, Drop drop) { return wp_ended(Outcome::dropped(id, drop)); }
OrdinaryType9WanderOwnerTick wp_block(OrdinaryType9WanderProductionOwner owner, Block block, std::uint32_t detail = 0) {
  const std::uint32_t id = owner.entity_id;
  return wp_keep(std::move(owner), Outcome::blocked(id, block, detail));
}
OrdinaryType9WanderOwnerTick wp_freeze(OrdinaryType9WanderProductionOwner owner, Block block,
                                       std::uint32_t detail = 0) {
  owner.state = {StateKind::CallbackFailurePending, {}};
  return wp_block(std::move(owner), block, detail);
}

// The drop of a failed authority check.
Drop wp_authority_drop(const OrdinaryType9WanderProductionOwner& owner) {
  return owner.root_publication || owner.authority || owner.handing_on ? Drop::RootPublicationMismatch
                                                                       : Drop::InitialOwnerMismatch;
}

std::array<std::int32_t, 9> wp_basis_words(const hover::HoverBasis& b) {
  return {b.lateral[0], b.lateral[1], b.lateral[2], b.up[0], b.up[1], b.up[2], b.forward[0], b.forward[1], b.forward[2]};
}

bool wp_same_basis(const PostTaskBasisInput& input, const entity::Entity& person) {
  const std::uint32_t unresolved = person.body_basis ? 0 : 1;
  if (unresolved != input.basis_unresolved) return false;
  return unresolved != 0 || wp_basis_words(*person.body_basis) == input.basis;
}

// The root the owner published, checked again after its own pass: an
// Attract Attention root takes in what the pass may change of the person
// (its position, its tasks' states, its drive and animation); any other
// publication, and the next root the person is being handed on to, must
// still hold as it stands.
bool wp_refresh_retained_publication(OrdinaryType9WanderProductionOwner& owner, const entity::Entity& person) {
  if (owner.handing_on) return ordinary_type9_current_task::authenticates_retained_entity(*owner.handing_on, person);
  if (!owner.root_publication) return true;
  if (auto* attract = owner.root_publication->attract_attention()) return attract->refresh_after_owned_dispatch(person);
  return owner.root_publication->authenticates(person);
}

// The frame's outer tail once its basis is published: it commits the
// person's motion, plays its surface and may begin its standard death. The
// outcome decided with the basis is reported once the tail completes; a tail
// that cannot start or must wait reports its block, the owner keeps the
// published frame and the tail starts again on the next tick.
OrdinaryType9WanderOwnerTick wp_finish_outer_tail(OrdinaryType9WanderProductionOwner owner, entity::EntityManager& store,
                                                  const SchedulerFrameContext& frame) {
  namespace ot = ordinary_type9_outer_tail;
  const std::uint32_t id = owner.entity_id;
  if (store.find_entity(id) == nullptr) return wp_drop(id, Drop::EntityUnavailable);
  if (owner.state.kind != StateKind::PostBasisTailPending) {
    qel_core::fatal_stop("internal error: entered unreachable code: F70 publishes a post-task tail state");
  }
  const ot::OuterTailRun run = ot::run_frame_outer_tail(
      store, owner.frame_token, id, owner.waiting_tail, owner.next_transaction_id, frame.cache, frame.fx,
      owner.state.input.callback_elapsed_micros, owner.state.input.frame_word);
  if (const auto dropped = ot::outer_tail_drop<Drop>(run)) return wp_drop(id, *dropped);
  if (run.kind == ot::OuterTailRun::Kind::Exploding) {
    OrdinaryType9WanderOwnerTick ended = wp_ended(Outcome::of(Kind::SurfaceLifecycleClass14Published, id));
    ended.class14 = run.class14;
    return ended;
  }
  // The tail's motion is the owner's own: an Attract Attention root it
  // drives takes the person's new place in.
  if (!wp_refresh_retained_publication(owner, *store.find_entity(id))) return wp_drop(id, Drop::RootPublicationMismatch);
  if (run.kind != ot::OuterTailRun::Kind::Completed) return wp_block(std::move(owner), ot::outer_tail_block<Block>(run), run.detail);
  if (!owner.branch_success) qel_core::fatal_stop("F70 retains the exact branch success until outer completion");
  if (owner.handing_on) return hand_on_after_tail<OrdinaryType9WanderOwnerTick>(std::move(*owner.handing_on), *owner.branch_success);
  owner.observe_outer_tail(run.observation);
  const Outcome outcome = *owner.branch_success;
  owner.branch_success.reset();
  return wp_keep(std::move(owner), outcome);
}

// Publishes the basis of the frame and hands the frame to its outer tail.
OrdinaryType9WanderOwnerTick wp_publish_post_task_basis(OrdinaryType9WanderProductionOwner owner,
                                                        entity::EntityManager& store, const PostTaskBasisInput& input,
                                                        const Outcome& retained, const SchedulerFrameContext& frame) {
  entity::Entity* person = store.find_entity(owner.entity_id);
  if (person == nullptr) return wp_drop(owner.entity_id, Drop::EntityUnavailable);
  if (store.actor_lease(owner.entity_id) != owner.frame_token) return wp_drop(owner.entity_id, Drop::ActorLeaseChanged);
  if (!post_task_owner_authority_authenticates(owner, *person)) {
    return wp_drop(owner.entity_id, wp_authority_drop(owner));
  }
  if (!post_task_basis_input_authenticates(input, *person)) return wp_drop(owner.entity_id, Drop::PostTaskFrameMismatch);
  publish_person_body_basis(*person, input);
  owner.state = {StateKind::PostBasisTailPending, input};
  owner.branch_success = retained;
  return wp_finish_outer_tail(std::move(owner), store, frame);
}

// The Primary Wander task of the person, when it still runs one.
bool wp_runs_primary_wander(const entity::Entity& person) {
  const auto id = person.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  if (!id) return false;
  const auto* wrapper = person.actor_tasks.wrappers().find(*id);
  return wrapper != nullptr && wrapper->flags.alive && wrapper->state &&
         wrapper->state->family() == actor_task_dispatcher::ActorTaskRuntimeFamily::OrdinaryType9Wander;
}

// The outcome of the root a transition in the pass applied.
Outcome wp_applied_outcome(const SelectedWanderAdapter& adapter, std::uint32_t id) {
  const bool fallback = adapter.completion && adapter.completion->fallback;
  Outcome o = Outcome::of(fallback ? Kind::RootInitializerFallbackPublished : Kind::RootWanderPublished, id);
  o.constructor_speed_raw = adapter.applied_constructor.sub_a_target_speed_raw;
  o.constructor_sample = adapter.applied_constructor.random_sample_low16;
  o.failure_entry = adapter.applied_failure_entry;
  return o;
}

// One set of lists serves every person's pass; each pass refills what its
// steps ask for.
OrdinaryType9WanderFrameLists& wp_frame_lists() {
  static thread_local OrdinaryType9WanderFrameLists lists;
  return lists;
}

// The adapter records the person's task slots as the pass's root task visits.
void wp_record_root_task_visits(SelectedWanderAdapter& adapter, const entity::Entity& person) {
  for (const ActorTaskSlot slot : actor_task_owner::ACTOR_TASK_SLOTS) {
    if (const auto task = person.actor_tasks.task_in_slot(slot)) {
      adapter.root_task_visits[static_cast<std::size_t>(slot)] = actor_task_owner::ActorTaskVisit{slot, *task};
    }
  }
}

// The Candidate record of the Attract Attention root the owner drives, for
// the pass to serve that root's Candidate and Cue against (none for a
// Wander root).
std::optional<actor_task_dispatcher::OrdinaryType9AttractAttentionCandidateOwner> wp_attract_candidate(
    const OrdinaryType9WanderProductionOwner& owner) {
  const auto* attract = owner.root_publication ? owner.root_publication->attract_attention() : nullptr;
  if (attract == nullptr) return std::nullopt;
  return attract->candidate;
}

// The Candidate of the Attract Attention root the owner drives accepted a
// target and handed the person over in the pass (`pending`): the person
// walks to it on a Target Route. The frame's basis is published and the
// person goes on under the Attract Attention owner, which runs Target Routes;
// a hand-off whose route is no longer the person's leaves the owner failed.
OrdinaryType9WanderOwnerTick wp_take_candidate_route(
    OrdinaryType9WanderProductionOwner owner, entity::EntityManager& store, entity::Entity& person,
    const SchedulerFrameContext& frame, const selected_root_adapter::OrdinaryType9PendingCandidateRecord& pending,
    const actor_task_dispatcher::OrdinaryType9AttractAttentionCandidateOwner& record, const PostTaskBasisInput& input) {
  namespace ap = ordinary_type9_attract_attention_production;
  auto handed = ap::hand_person_to_candidate(store, person, owner.frame_token, owner.next_transaction_id,
                                             owner.waiting_tail, frame, pending, record.context_auxiliary_at_issuance,
                                             input);
  return ap::end_frame_on_candidate_hand_on<OrdinaryType9WanderOwnerTick, Drop, Block, Outcome>(
      std::move(owner), std::move(handed), static_cast<std::uint32_t>(pending.kind), input,
      [](OrdinaryType9WanderProductionOwner kept, std::uint32_t kind) {
        return wp_freeze(std::move(kept), Block::Dispatcher, kind);
      });
}

// One dispatcher pass over the person's task slots with the Wander adapter,
// and the resolution of the frame it leaves: the root its transition
// published, a transition parked for its retry, a failure, or a frame with
// no root change whose basis is published. `attract_candidate` is the
// Candidate record of an Attract Attention root the owner drives (none for a
// Wander root).
OrdinaryType9WanderOwnerTick wp_run_pass(
    OrdinaryType9WanderProductionOwner owner, entity::EntityManager& store, const SchedulerFrameContext& frame,
    qel_formats::world_random::WorldRandom& random, const WanderRootOutlets& outlets, entity::Entity& person_in_pass,
    const SchedulerGatePass& gate_pass, const OrdinaryType9RootWanderEntityFacts& facts,
    const PostTaskBasisInput& before, const entity::EntityTypeRuntimeMetadata* metadata,
    common_mover::actor_abdi::ActorAbdiTopology topology,
    std::optional<actor_task_dispatcher::OrdinaryType9AttractAttentionCandidateOwner> attract_candidate) {
  const std::uint32_t id = owner.entity_id;
  const SchedulerGatePass* gate = &gate_pass;
  const std::array<std::uint16_t, 3> raw = {ordinary_type9_units::raw_coordinate_word(person_in_pass.position[0]),
                                            ordinary_type9_units::raw_coordinate_word(person_in_pass.position[1]),
                                            ordinary_type9_units::raw_coordinate_word(person_in_pass.position[2])};
  SelectedWanderAdapter::Pass pass{
      .entity_id = id,
      .credited_micros = gate->credited_micros,
      .fresh_callback = gate->fresh_callback,
      .mover_frame_words = frame.mover_frame_words,
      .root_facts = facts,
      .position_raw = {static_cast<std::int16_t>(raw[0]), static_cast<std::int16_t>(raw[1]),
                       static_cast<std::int16_t>(raw[2])},
      .metadata = metadata,
      .topology = std::move(topology)};
  SelectedWanderAdapter adapter(std::move(pass), person_in_pass, store, wp_frame_lists(), frame.terrain, random,
                                owner.next_transaction_id);
  wp_record_root_task_visits(adapter, person_in_pass);
  // An Attract Attention root's frames animate the person as that root does.
  if (attract_candidate) adapter.animation_policy = ordinary_type9_live::LiveAnimationPolicy::AttractAttention;
  adapter.attract_candidate = std::move(attract_candidate);
  // A Candidate that accepts someone hands the person over inside its
  // search: the Target Route stands in Primary once the pass is over.
  std::uint8_t handoff_status = 0;
  std::array<std::uint32_t, 9> handoff_record{};
  std::optional<guard_location_owner::acquisition::AttractAttentionHandoff> handoff;
  if (adapter.attract_candidate) {
    handoff.emplace(guard_location_owner::acquisition::person_attract_attention_handoff(person_in_pass, handoff_status,
                                                                                       handoff_record, random));
    adapter.candidate_handoff = &*handoff;
  }
  auto dispatched = actor_task_dispatcher::tick_actor_task_dispatcher_from_slot(
      person_in_pass.actor_tasks, gate->credited_micros, gate->fresh_callback ? 1u : 0u, ActorTaskSlot::Primary,
      adapter);
  // The Attract Attention root the owner drives keeps what its Candidate and
  // Cue did to their record.
  if (auto* attract = owner.root_publication ? owner.root_publication->attract_attention() : nullptr;
      attract != nullptr && adapter.attract_candidate) {
    attract->candidate = *adapter.attract_candidate;
  }
  const bool completed = adapter.completion.has_value();
  const bool target_route = adapter.target_route_publication.has_value();
  const Outcome applied = wp_applied_outcome(adapter, id);
  std::optional<OrdinaryType9WanderRootPublication> publication = std::move(adapter.applied_publication);

  // Resolving the frame.
  entity::Entity* person = store.find_entity(id);
  if (person == nullptr) return wp_drop(id, Drop::EntityUnavailable);
  if (!wp_same_basis(before, *person)) return wp_drop(id, Drop::PostTaskFrameMismatch);
  const PostTaskBasisInput input = post_task_basis_input(*person, gate->credited_micros, frame.mover_frame_words[0]);

  const bool deferred = dispatched.has_value() && dispatched->has_value();
  if ((completed || target_route) && deferred) {
    return wp_freeze(std::move(owner), Block::RootDispatcherContinuationProducedTransition);
  }
  if (completed) {
    // Only the Wander application publishes in the pass so far.
    if (!publication) return wp_drop(id, Drop::RootPublicationMismatch);
    owner.root_publication = std::move(publication);
    if (!post_task_owner_authority_authenticates(owner, *person)) return wp_drop(id, Drop::RootPublicationMismatch);
  }
  if (!dispatched) {
    return wp_freeze(std::move(owner), Block::Dispatcher, static_cast<std::uint32_t>(dispatched.error().kind));
  }
  if (!completed && !deferred && !adapter.pending_candidate.is_none() && adapter.attract_candidate) {
    return wp_take_candidate_route(std::move(owner), store, *person, frame, adapter.pending_candidate, *adapter.attract_candidate,
                                   input);
  }
  if (deferred) {
    if (!wp_refresh_retained_publication(owner, *person)) return wp_drop(id, Drop::RootPublicationMismatch);
    // Parked until its retry is run; the deferred record names the block.
    const OrdinaryType9WanderDispatcherContinuation continuation = frozen_dispatcher_continuation(adapter, **dispatched);
    const std::uint32_t detail = (**dispatched).block.preflight_error;
    // A plan made in the pass binds the predecessor as it stands now.
    const OrdinaryType9WanderParkedEvidence evidence =
        (**dispatched).plan ? parked_evidence_of(*person) : OrdinaryType9WanderParkedEvidence{};
    const Block block = park_deferred_root_transition(owner, std::move(**dispatched), continuation, input, evidence);
    // A root the pass handed back with its plan is applied now, in the frame
    // that chose it: its evidence was recorded a moment ago, so the retry's
    // checks hold and it draws nothing the plan has not drawn.
    if (adapter.root_left_to_owner && owner.state.kind == StateKind::RootTransitionPending &&
        owner.parked->transition.plan) {
      return retry_parked_root_transition(std::move(owner), store, frame, random, outlets);
    }
    return wp_block(std::move(owner), block, detail);
  }
  if (completed) return wp_publish_post_task_basis(std::move(owner), store, input, applied, frame);
  if (!wp_refresh_retained_publication(owner, *person)) return wp_drop(id, Drop::RootPublicationMismatch);
  Outcome pending = Outcome::of(Kind::PostBasisTailPending, id);
  pending.callback_elapsed_micros = gate->credited_micros;
  return wp_publish_post_task_basis(std::move(owner), store, input, pending, frame);
}

// What a frame's opening leaves for its pass: the person, found again and
// proved to be the owner's, the scheduler gate passed, and the person's
// basis and facts as they stand before its tasks run.
struct WpOpenedFrame {
  entity::Entity* person = nullptr;
  SchedulerGatePass gate{};
  PostTaskBasisInput before{};
  OrdinaryType9RootWanderEntityFacts facts{};
};
// The opening, or the outcome that ends the tick (a drop lets the person go).
// `authority_kept`: the owner's authority check passed earlier in this tick
// and nothing since wrote what it reads.
std::expected<WpOpenedFrame, Outcome> wp_open_frame(OrdinaryType9WanderProductionOwner& owner,
                                                    entity::EntityManager& store, const SchedulerFrameContext& frame,
                                                    qel_formats::world_random::WorldRandom& random,
                                                    bool authority_kept) {
  entity::Entity* person = store.find_entity(owner.entity_id);
  if (person == nullptr) return std::unexpected(Outcome::dropped(owner.entity_id, Drop::EntityUnavailable));
  if (!kept_authority_check(authority_kept, [&] { return post_task_owner_authority_authenticates(owner, *person); })) {
    return std::unexpected(Outcome::dropped(owner.entity_id, wp_authority_drop(owner)));
  }
  auto gate = run_scheduler_gate(owner, *person, frame.elapsed_micros, random);
  if (!gate) return std::unexpected(gate.error());
  return WpOpenedFrame{person, *gate, post_task_basis_input(*person, gate->credited_micros, frame.mover_frame_words[0]),
                       OrdinaryType9RootWanderEntityFacts::from_entity(*person)};
}
OrdinaryType9WanderOwnerTick wp_end_opening(OrdinaryType9WanderProductionOwner owner, const Outcome& outcome) {
  if (outcome.kind == Kind::Dropped) return wp_ended(outcome);
  return wp_keep(std::move(owner), outcome);
}

// The main frame (the owner is Ready).
OrdinaryType9WanderOwnerTick wp_main_frame(OrdinaryType9WanderProductionOwner owner, entity::EntityManager& store,
                                           const SchedulerFrameContext& frame,
                                           qel_formats::world_random::WorldRandom& random,
                                           const WanderRootOutlets& outlets, bool authority_kept) {
  const entity::EntityTypeRuntimeMetadata* metadata =
      store.type_metadata.size() > PERSON_TYPE ? &std::as_const(store.type_metadata)[PERSON_TYPE] : nullptr;

  auto opened = wp_open_frame(owner, store, frame, random, authority_kept);
  if (!opened) return wp_end_opening(std::move(owner), opened.error());
  entity::Entity* person = opened->person;

  if (!metadata) return wp_freeze(std::move(owner), Block::RuntimeMetadataUnavailable);
  auto topology = common_mover::actor_abdi::ActorAbdiTopology::from_metadata(PERSON_TYPE, *metadata);
  if (!topology) return wp_freeze(std::move(owner), Block::RuntimeTopologyUnavailable);
  if (!owner.root_publication && !person->actor_tasks.task_in_slot(ActorTaskSlot::Primary)) {
    qel_core::fatal_stop("current Wander retains Primary");
  }
  if (!person->type9_pending_initial_selection || (person->type9_pending_initial_selection->anchor_state & 1) != 0) {
    return wp_freeze(std::move(owner), Block::ImmutableAnchorUnavailable);
  }
  if (person->behavior_context.known_value() == nullptr || !*person->behavior_context.known_value()) {
    qel_core::fatal_stop(
        "internal error: entered unreachable code: the authenticated initial owner retains its exact behavior context");
  }

  return wp_run_pass(std::move(owner), store, frame, random, outlets, *person, opened->gate, opened->facts,
                     opened->before, metadata, std::move(*topology), wp_attract_candidate(owner));
}

}  // namespace

std::expected<HandOn, HandOnRefusal> hand_person_on(
    entity::EntityManager& store, entity::Entity& person, std::uint64_t lease, std::uint64_t& next_transaction_id,
    OrdinaryType9WaitingTail& waiting, const SchedulerFrameContext& frame, const PostTaskBasisInput& input,
    ordinary_type9_current_task::OrdinaryType9CompletedNativeVisit completed) {
  namespace ot = ordinary_type9_outer_tail;
  if (!post_task_basis_input_authenticates(input, person)) return std::unexpected(HandOnRefusal::PostTaskFrameMismatch);
  const bool attract = std::holds_alternative<OrdinaryType9AttractInitialOwners>(completed);
  auto successor = ordinary_type9_current_task::from_completed_native_visit(person, std::move(completed));
  if (!successor) return std::unexpected(HandOnRefusal::RootPublicationMismatch);
  if (attract) successor->attract_continuation = OrdinaryType9AttractCompleted{};
  publish_person_body_basis(person, input);
  const ot::OuterTailRun tail = ot::run_frame_outer_tail(store, lease, person.id, waiting, next_transaction_id, frame.cache,
                                                         frame.fx, input.callback_elapsed_micros, input.frame_word);
  if (const auto refused = ot::outer_tail_drop<HandOnRefusal>(tail)) return std::unexpected(*refused);
  if (tail.kind == ot::OuterTailRun::Kind::Exploding) return HandOn{std::nullopt, tail};
  return HandOn{std::move(*successor), tail};
}

namespace {

hover::HoverBasis wp_published_basis(const PostTaskBasisInput& input) {
  return hover::HoverBasis::from_angle_words(static_cast<std::uint16_t>(input.angle_words),
                                             static_cast<std::uint16_t>(input.angle_words >> 16), input.second_stored);
}

}  // namespace

bool published_basis_stands(const PostTaskBasisInput& input, const entity::Entity& person) {
  const PostTaskBasisInput now = post_task_basis_input(person, input.callback_elapsed_micros, input.frame_word);
  return now.angle_words == input.angle_words && now.second_stored == input.second_stored && person.body_basis &&
         *person.body_basis == wp_published_basis(input) && (person.state_flags.value & BODY_BASIS_REBUILT) != 0 &&
         (person.state_flags.known_mask & BODY_BASIS_REBUILT) != 0;
}

void publish_person_body_basis(entity::Entity& person, const PostTaskBasisInput& input) {
  person.body_basis = wp_published_basis(input);
  person.physical_body_matrix = 0;
  person.state_flags.known_mask |= BODY_BASIS_REBUILT;
  person.state_flags.value = (person.state_flags.value & person.state_flags.known_mask) | BODY_BASIS_REBUILT;
}

std::expected<SchedulerGatePass, OrdinaryType9WanderProductionOutcome> run_scheduler_gate(
    OrdinaryType9WanderProductionOwner& owner, entity::Entity& person, std::uint32_t elapsed_micros,
    qel_formats::world_random::WorldRandom& random) {
  bool park = false;
  auto gate = run_person_scheduler_gate(owner.entity_id, person, elapsed_micros, random, park);
  if (park) owner.state = {StateKind::CallbackFailurePending, {}};
  return gate;
}

std::expected<SchedulerGatePass, OrdinaryType9WanderProductionOutcome> run_person_scheduler_gate(
    std::uint32_t id, entity::Entity& person, std::uint32_t elapsed_micros,
    qel_formats::world_random::WorldRandom& random, bool& park) {
  std::uint32_t v = person.state_flags.value;
  std::uint32_t k = person.state_flags.known_mask;
  if ((k & OWNER_STATE_KNOWN) != OWNER_STATE_KNOWN) {
    return std::unexpected(Outcome::blocked(id, Block::NormalSchedulerOwnerStateUnresolved));
  }
  if ((v & REMOTE_OWNER) != 0) return std::unexpected(Outcome::blocked(id, Block::RemoteSchedulerOwnerUnsupported));
  if ((v & CALLBACK_ENABLED) == 0) return std::unexpected(Outcome::blocked(id, Block::SchedulerCallbackDisabled));
  if (person.scheduler_reset_pending != 0) {
    // A scheduler that starts over: the fresh pair, whose mode bit is clear.
    person.scheduler_reset_pending = 0;
    v = SCHEDULER_RESET_VALUE;
    k = 0xFFFF'FFFFu;
    person.state_flags.value = v;
    person.state_flags.known_mask = k;
  }
  if ((k & NO_EARLY_CALLBACKS) == 0) return std::unexpected(Outcome::blocked(id, Block::SchedulerModeUnresolved));
  const bool fresh = (v & NO_EARLY_CALLBACKS) == 0;
  if (!fresh && person.pending_callback_mass.flag != 0) {
    return std::unexpected(Outcome::blocked(id, Block::CallbackMassUnavailable));
  }
  const entity_scheduler::SchedulerPrefixPlan plan =
      entity_scheduler::plan_common_scheduler_prefix(person, elapsed_micros, random);
  if (plan.kind == entity_scheduler::SchedulerPrefixKind::Blocked) {
    return std::unexpected(Outcome::blocked(id, Block::SchedulerStateUnresolved));
  }
  entity_scheduler::store_scheduler_prefix_plan(person, plan);
  if (plan.kind == entity_scheduler::SchedulerPrefixKind::Waiting) {
    person.pending_callback_mass = {};
    return std::unexpected(Outcome::of(Kind::SchedulerWaiting, id));
  }
  if (fresh && person.pending_callback_mass.flag != 0) {
    park = true;
    return std::unexpected(Outcome::blocked(id, Block::CallbackMassUnavailable));
  }
  // The callback's mass: the person's ten and what is pending, never 0.
  const auto mass = static_cast<std::uint16_t>(person.pending_callback_mass.adjustment + 10u);
  person.mass = mass == 0 ? 1 : mass;
  return SchedulerGatePass{plan.step, fresh};
}

PostTaskBasisInput post_task_basis_input(const entity::Entity& person, std::uint32_t callback_elapsed_micros,
                                         std::uint32_t frame_word) {
  PostTaskBasisInput input;
  input.basis_unresolved = person.body_basis ? 0 : 1;
  if (person.body_basis) input.basis = wp_basis_words(*person.body_basis);
  input.callback_elapsed_micros = callback_elapsed_micros;
  input.frame_word = frame_word;
  input.angle_words = std::uint32_t{ordinary_type9_units::angle_word(person.heading)} | (person.attitude << 16);
  input.second_stored = static_cast<std::uint16_t>(person.attitude >> 16);
  return input;
}

bool post_task_basis_input_authenticates(const PostTaskBasisInput& input, const entity::Entity& person) {
  const PostTaskBasisInput now = post_task_basis_input(person, input.callback_elapsed_micros, input.frame_word);
  if (now.angle_words != input.angle_words || now.second_stored != input.second_stored) return false;
  return wp_same_basis(input, person);
}

bool authority_graph_decides(const OrdinaryType9WanderProductionOwner& owner) {
  return owner.authority && !owner.handing_on && !owner.target_route && !owner.root_publication;
}

bool post_task_owner_authority_authenticates(const OrdinaryType9WanderProductionOwner& owner,
                                             const entity::Entity& person) {
  // The current task the owner was built from: the person's graph is still
  // the one that authority records.
  if (authority_graph_decides(owner)) return ordinary_type9_current_task::authenticates_graph(*owner.authority, person);
  if (owner.handing_on) return ordinary_type9_current_task::authenticates_retained_entity(*owner.handing_on, person);
  // The Attract Attention target route the owner drives speaks for the
  // person first.
  if (owner.target_route) {
    return owner.target_route->owner && attract_attention::validate_target_publication(*owner.target_route->owner, person);
  }
  if (owner.root_publication) return owner.root_publication->authenticates(person);
  // The Wander root the person's first selection published: the person and
  // its live selected components are still the ones of that publication.
  if (person.id != owner.entity_id || person.live != 1 || !wp_runs_primary_wander(person)) return false;
  if (person.actor_tasks.task_in_slot(ActorTaskSlot::Secondary) ||
      person.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary)) {
    return false;
  }
  return person.type9_pending_initial_selection.has_value() && !person.type9_birth_custody &&
         person.type9_selected_runtime_kind == entity::OrdinaryType9SelectedRuntimeKind::WanderNearPublished;
}

bool owner_at_rest(const OrdinaryType9WanderProductionOwner& owner) {
  const bool rest = owner.state.kind == StateKind::Ready ||
                    (owner.state.kind == StateKind::PostBasisTailPending && owner.outer_tail == OrdinaryType9OuterTail::Observed);
  return rest && !owner.branch_success;
}

bool main_base_abort_compatible(const OrdinaryType9WanderProductionOwner& owner) {
  // A callback failure still pending leaves the first root standing. So does
  // a frame whose basis went out and whose tail completed: the abort rebuilds
  // the person from its initial production and loses nothing of that tail. A
  // tail still running, a parked transition or a root published over the
  // first one keeps the person out.
  const bool still = (owner.state.kind == StateKind::Ready || owner.state.kind == StateKind::CallbackFailurePending) &&
                     owner.outer_tail == OrdinaryType9OuterTail::Idle;
  const bool tail_completed =
      owner.state.kind == StateKind::PostBasisTailPending && owner.outer_tail == OrdinaryType9OuterTail::Observed;
  return (still || tail_completed) && !owner.authority && owner.parked == nullptr && !owner.attract_continuation &&
         !owner.root_publication && !owner.current_visit && !owner.target_route && !owner.branch_success;
}

std::optional<ActorLease> completed_visit_lease(const OrdinaryType9WanderProductionOwner& owner,
                                                const entity::EntityManager& store) {
  const bool settled = !owner.parked && !owner.branch_success &&
                       root_owner_tail_at_rest(owner, owner.state.kind == StateKind::Ready,
                                               owner.state.kind == StateKind::PostBasisTailPending, store);
  return settled_visit_lease(owner, settled, store, [&](const entity::Entity& person) {
    return post_task_owner_authority_authenticates(owner, person);
  });
}

bool tasks_out_of_callback(const entity::Entity& person) {
  for (const auto slot : actor_task_owner::ACTOR_TASK_SLOTS) {
    const auto task = person.actor_tasks.task_in_slot(slot);
    const auto* wrapper = task ? person.actor_tasks.wrappers().find(*task) : nullptr;
    if (wrapper != nullptr && wrapper->flags.in_callback) return false;
  }
  return true;
}

bool authenticates_root_transition_parts(
    std::uint32_t entity_id, bool optional_runtimes_present, const entity::ActorTasks& tasks,
    const std::optional<entity::OrdinaryType9PendingInitialSelection>& selected,
    const std::optional<entity::OrdinaryType9SelectedRuntimeKind>& selected_kind,
    const entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>& context,
    const selected_wander_root_transition::WanderRootTransitionRequest& request) {
  using Reason = actor_task_dispatcher::OrdinaryType9WanderTransitionReason::Kind;
  constexpr std::uint32_t WANDER_LIFETIME_MS = 5000;
  const auto* c = context.known_value();
  if (c == nullptr || !*c || (**c).descriptor.program() == nullptr || entity_id != request.entity_id) return false;
  const entity_behavior::BehaviorProgram* wander = entity_behavior::behavior_program(6);
  if (wander == nullptr || *(**c).descriptor.program() != *wander) return false;
  if (optional_runtimes_present) return false;
  const auto id = tasks.task_in_slot(ActorTaskSlot::Primary);
  if (!id || *id != request.wander.task_id) return false;
  const auto* wrapper = tasks.wrappers().find(*id);
  if (wrapper == nullptr || !wrapper->flags.alive || wrapper->flags.in_callback || !wrapper->state) return false;
  const auto* state = wrapper->state->get_if<actor_task_dispatcher::ActorTaskRuntimeFamily::OrdinaryType9Wander>();
  if (state == nullptr || *state != request.task) return false;
  const std::uint32_t elapsed = state->lifetime.elapsed_ms;
  const bool due = request.wander.committed_prefix.due();
  if (due != (elapsed > WANDER_LIFETIME_MS)) return false;
  if (request.wander.reason.kind == Reason::LifetimeExpired) {
    if (elapsed <= WANDER_LIFETIME_MS) return false;
  } else if (request.wander.reason.completion.singleton_address != 0x4BE140 ||
             request.wander.reason.completion.tag != 0x9C01) {
    return false;
  }
  if (!selected || *selected != request.selected ||
      selected_kind != entity::OrdinaryType9SelectedRuntimeKind::WanderNearPublished) {
    return false;
  }
  return !tasks.task_in_slot(ActorTaskSlot::Secondary) && !tasks.task_in_slot(ActorTaskSlot::Tertiary);
}

bool settle_observed_tail(OrdinaryType9WanderProductionOwner& owner) {
  owner.settle_outer_tail();
  owner.state.kind = StateKind::Ready;
  // A Wander root published in that frame lives only until its tail: from
  // now on the person's running Wander graph is the authority, as for the
  // first root, so the frames that move its task on still hold. An authority
  // handed over with the owner describes the root the person has just left
  // and goes with it; kept, it would refuse every later retry of a parked
  // transition.
  if (owner.root_publication &&
      std::holds_alternative<ordinary_type9_root_wander_application::OrdinaryType9RootWanderPublicationOwner>(
          owner.root_publication->root)) {
    owner.root_publication.reset();
    owner.authority.reset();
    return true;
  }
  return false;
}

void consume_visit_for_player_contact(OrdinaryType9WanderProductionOwner& owner) {
  if (owner.state.kind == StateKind::PostBasisTailPending && owner.outer_tail == OrdinaryType9OuterTail::Observed) {
    settle_observed_tail(owner);
  }
  owner.settle_outer_tail();
  owner.visit_completed = false;
}

OrdinaryType9WanderProductionBlock park_deferred_root_transition(
    OrdinaryType9WanderProductionOwner& owner, selected_wander_root_transition::OrdinaryType9WanderDeferredRootTransition deferred,
    OrdinaryType9WanderDispatcherContinuation continuation, const PostTaskBasisInput& input,
    OrdinaryType9WanderParkedEvidence evidence) {
  const auto block = static_cast<Block>(deferred.block.kind);
  // Not resumable: a reselection drew its word and failed, so the same
  // transition cannot be replayed; the records stay for what reads them.
  owner.state = {deferred.flag == 1 ? StateKind::RootTransitionPending : StateKind::CallbackFailurePending,
                 deferred.flag == 1 ? input : PostTaskBasisInput{}};
  owner.parked = std::make_shared<const OrdinaryType9WanderParkedRootTransition>(
      OrdinaryType9WanderParkedRootTransition{std::move(deferred), continuation, std::move(evidence)});
  return block;
}

OrdinaryType9WanderOwnerTick resume_deferred_root_dispatcher(OrdinaryType9WanderProductionOwner owner,
                                                             entity::EntityManager& store,
                                                             const SchedulerFrameContext& frame,
                                                             qel_formats::world_random::WorldRandom& random,
                                                             ResumedRootCompletion completion) {
  const std::uint32_t id = owner.entity_id;
  if (!owner.parked) qel_core::fatal_stop("a resumed root transition was parked");
  const OrdinaryType9WanderDispatcherContinuation continuation = owner.parked->continuation;
  entity::Entity* person = store.find_entity(id);
  if (person == nullptr) qel_core::fatal_stop("the continuation lease remains live");
  if (person->behavior_context.known_value() == nullptr || !*person->behavior_context.known_value()) {
    qel_core::fatal_stop("internal error: entered unreachable code: root publication retains behavior-context custody");
  }
  const entity::EntityTypeRuntimeMetadata* metadata =
      store.type_metadata.size() > PERSON_TYPE ? &std::as_const(store.type_metadata)[PERSON_TYPE] : nullptr;
  if (metadata == nullptr) return wp_freeze(std::move(owner), Block::RuntimeMetadataUnavailable);
  auto topology = common_mover::actor_abdi::ActorAbdiTopology::from_metadata(PERSON_TYPE, *metadata);
  if (!topology) return wp_freeze(std::move(owner), Block::RuntimeTopologyUnavailable);

  SelectedWanderAdapter::Pass pass = continuation.pass;
  pass.metadata = metadata;
  pass.topology = std::move(*topology);
  const std::uint32_t credited = pass.credited_micros;
  const bool fresh = pass.fresh_callback;
  const std::uint32_t frame_word = pass.mover_frame_words[0];
  SelectedWanderAdapter adapter(std::move(pass), *person, store, wp_frame_lists(), frame.terrain, random,
                                owner.next_transaction_id);
  wp_record_root_task_visits(adapter, *person);
  // The parked transition's application stands as the pass's completion.
  adapter.completion = completion.completion;
  adapter.applied_publication = std::move(completion.publication);
  adapter.applied_constructor = completion.constructor;
  adapter.applied_failure_entry = completion.failure_entry;

  // The rest of the pass: nothing after a cue's end; otherwise the slots from
  // the resume slot on, none of which may hold a task the dispatcher leaves
  // to a dedicated visit.
  using Dispatch = actor_task_dispatcher::ActorTaskDispatchResultOf<SelectedWanderAdapter>;
  Dispatch dispatched{};
  if (continuation.resume_slot < 3) {
    const auto from = static_cast<ActorTaskSlot>(continuation.resume_slot);
    if (const auto refused = actor_task_dispatcher::refused_actor_task_visit(person->actor_tasks, from)) {
      dispatched = std::unexpected(
          actor_task_dispatcher::dedicated_exact_visit_required<SelectedWanderAdapter::AdapterError>(*refused));
    } else {
      const actor_task_dispatcher::ActorTaskCallbackTiming timing{credited, fresh ? 1u : 0u};
      dispatched =
          actor_task_dispatcher::visit_slots_fresh_phased_with_from(person->actor_tasks, from, adapter, credited, timing);
    }
  }
  const bool completed = adapter.completion.has_value();
  const Outcome applied = wp_applied_outcome(adapter, id);
  std::optional<OrdinaryType9WanderRootPublication> publication = std::move(adapter.applied_publication);

  person = store.find_entity(id);
  if (person == nullptr) return wp_drop(id, Drop::EntityUnavailable);
  if (!completed || !publication) return wp_drop(id, Drop::RootPublicationMismatch);
  owner.root_publication = std::move(publication);
  owner.parked.reset();
  // A refused or failed pass ends the owner's frames before the root is
  // proved: the root's proof covers every slot, so a task the pass would
  // not visit would otherwise pass for a changed root.
  if (!dispatched) {
    return wp_freeze(std::move(owner), Block::Dispatcher, static_cast<std::uint32_t>(dispatched.error().kind));
  }
  if (!post_task_owner_authority_authenticates(owner, *person)) return wp_drop(id, Drop::RootPublicationMismatch);
  if (dispatched->has_value()) {
    // A resumed frame never parks again: the second transition is dropped.
    return wp_freeze(std::move(owner), Block::RootDispatcherContinuationProducedTransition);
  }
  const PostTaskBasisInput input = post_task_basis_input(*person, credited, frame_word);
  return wp_publish_post_task_basis(std::move(owner), store, input, applied, frame);
}

OrdinaryType9WanderOwnerTick tick_wander_published_attract_followup(OrdinaryType9WanderProductionOwner owner,
                                                                    entity::EntityManager& store,
                                                                    const SchedulerFrameContext& frame,
                                                                    qel_formats::world_random::WorldRandom& random,
                                                                    const WanderRootOutlets& outlets) {
  const std::uint32_t id = owner.entity_id;
  if (store.find_entity(id) == nullptr) return wp_drop(id, Drop::EntityUnavailable);
  if (store.actor_lease(id) != owner.frame_token) return wp_drop(id, Drop::ActorLeaseChanged);
  // Missing type rows leave the owner ready: the next frame comes back here.
  if (store.type_metadata.size() <= PERSON_TYPE) return wp_block(std::move(owner), Block::RuntimeMetadataUnavailable);
  const entity::EntityTypeRuntimeMetadata* metadata = &std::as_const(store.type_metadata)[PERSON_TYPE];
  auto topology = common_mover::actor_abdi::ActorAbdiTopology::from_metadata(PERSON_TYPE, *metadata);
  if (!topology) return wp_block(std::move(owner), Block::RuntimeTopologyUnavailable);

  auto opened = wp_open_frame(owner, store, frame, random, false);
  if (!opened) return wp_end_opening(std::move(owner), opened.error());
  entity::Entity* person = opened->person;
  if (!person->type9_pending_initial_selection || (person->type9_pending_initial_selection->anchor_state & 1) != 0) {
    return wp_freeze(std::move(owner), Block::ImmutableAnchorUnavailable);
  }
  // The Attract Attention root rests on the person's context: without it the
  // owner lets the person go.
  if (person->behavior_context.known_value() == nullptr || !*person->behavior_context.known_value()) {
    return wp_drop(id, Drop::RootPublicationMismatch);
  }
  // An Attract Attention root the pass applies is handed, with its plan, to
  // the retry, which applies it in this frame and commits its sounds.
  return wp_run_pass(std::move(owner), store, frame, random, outlets, *person, opened->gate, opened->facts,
                     opened->before, metadata, std::move(*topology), wp_attract_candidate(owner));
}

OrdinaryType9WanderOwnerTick tick_ordinary_type9_wander_owner_with_random_and_all_allocators(
    OrdinaryType9WanderProductionOwner owner, entity::EntityManager& store, const SchedulerFrameContext& frame,
    qel_formats::world_random::WorldRandom& random, const WanderRootOutlets& outlets) {
  const std::uint32_t id = owner.entity_id;
  const entity::Entity* person = store.find_entity(id);
  if (person == nullptr) return wp_drop(id, Drop::EntityUnavailable);
  if (store.actor_lease(id) != owner.frame_token) return wp_drop(id, Drop::ActorLeaseChanged);

  // Whether the authority check passed in this tick with nothing it reads
  // (the person, the owner's hand-on, route, publication and authority)
  // written since.
  bool authority_kept = false;
  switch (owner.state.kind) {
    case StateKind::PostBasisTailPending:
      if (!post_task_owner_authority_authenticates(owner, *person)) return wp_drop(id, wp_authority_drop(owner));
      if (owner.outer_tail != OrdinaryType9OuterTail::Observed) {
        // The tail did not complete: one that waits is resumed; one that did
        // not start starts again while the basis it published still stands.
        if (!owner.waiting_tail.custody && (!published_basis_stands(owner.state.input, *person) || !owner.branch_success)) {
          return wp_drop(id, Drop::PostBasisPublicationMismatch);
        }
        return wp_finish_outer_tail(std::move(owner), store, frame);
      }
      // The previous frame's tail completed: this tick runs its own frame.
      // Settling it retires at most the publication and authority, after
      // which the check is asked again.
      if (settle_observed_tail(owner) && !post_task_owner_authority_authenticates(owner, *person)) {
        return wp_drop(id, Drop::RootPublicationMismatch);
      }
      authority_kept = true;
      break;
    case StateKind::RootTransitionPending:
      return retry_parked_root_transition(std::move(owner), store, frame, random, outlets);
    case StateKind::CallbackFailurePending:
      return wp_block(std::move(owner), Block::CallbackFailurePending);
    case StateKind::Ready:
      // An Attract Attention root this owner published goes on under it
      // while the owner stands pristine: its frames are the follow-up's.
      if (owner.current_visit && owner.root_publication && owner.root_publication->attract_attention() &&
          owner.state.pristine_ready()) {
        return tick_wander_published_attract_followup(std::move(owner), store, frame, random, outlets);
      }
      break;
  }
  return wp_main_frame(std::move(owner), store, frame, random, outlets, authority_kept);
}

// --- the retry of a parked root transition ----------------------------------------

namespace {

namespace wander_app = ordinary_type9_root_wander_application;
namespace run_away_app = ordinary_type9_root_run_away_application;
namespace job_app = ordinary_type9_root_go_to_job_application;
namespace attract_app = ordinary_type9_root_attract_attention_application;
namespace reselection = ordinary_type9_root_reselection;
using Parked = OrdinaryType9WanderParkedRootTransition;
using FallbackRoot = OrdinaryType9InitializerFallbackPublication::Root;

constexpr std::uint8_t WANDER_CLASS = 6;
constexpr std::uint8_t RUN_AWAY_CLASS = 10;
constexpr std::uint8_t ATTRACT_ATTENTION_CLASS = 45;
constexpr std::uint8_t GO_TO_JOB_CLASS = 54;

std::array<std::uint32_t, 2> wr_axis_words(const entity_collision_state::CommonAxisDescriptor& axis) {
  return {static_cast<std::uint32_t>(axis.strict_axis_limit_raw), axis.raw_word_at_0x04};
}

// The list a retry plans with.
std::vector<intro2_type9::Candidate>& wr_retry_candidates() {
  static thread_local std::vector<intro2_type9::Candidate> list;
  return list;
}

// The parked record with `change` made to a copy of it (the owner's record
// may be shared with a fork).
template <class Change>
void wr_repark(OrdinaryType9WanderProductionOwner& owner, Change&& change) {
  Parked parked = *owner.parked;
  change(parked);
  owner.parked = std::make_shared<const Parked>(std::move(parked));
}

// Given up: the retry cannot be replayed once the reselection drew a word.
OrdinaryType9WanderOwnerTick wr_give_up(OrdinaryType9WanderProductionOwner owner, Block block, std::uint32_t detail) {
  wr_repark(owner, [](Parked& parked) {
    parked.evidence = {};
    parked.transition.plan.reset();
  });
  return wp_freeze(std::move(owner), block, detail);
}

// The request the transition rests on still describes the person: a Run Away
// root's, a Go To Job walk's, a Wander task's, or none (an Attract Attention end, which rests on
// the owner's authority alone). Empty when it holds.
std::optional<OrdinaryType9WanderOwnerTick> wr_request_check(OrdinaryType9WanderProductionOwner& owner,
                                                             const entity::Entity& person) {
  const Parked& parked = *owner.parked;
  const bool from_wander_task = parked.transition.attract_origin == 0;
  bool holds = true;
  if (parked.evidence.run_away_request) {
    holds = ordinary_type9_run_away_production::authenticates_root_transition(person, *parked.evidence.run_away_request);
  } else if (parked.transition.request.go_to_job) {
    // A Go To Job walk's end, handed over by the walk's owner.
    holds = ordinary_type9_go_to_job_production::authenticates_root_transition_parts(
        person.id, false, person.actor_tasks, person.type9_pending_initial_selection, person.type9_selected_runtime_kind,
        person.behavior_context, parked.transition.request);
  } else if (from_wander_task) {
    holds = authenticates_root_transition_parts(person.id, false, person.actor_tasks, person.type9_pending_initial_selection,
                                                person.type9_selected_runtime_kind, person.behavior_context,
                                                parked.transition.request);
  } else if (!post_task_owner_authority_authenticates(owner, person)) {
    return wp_drop(owner.entity_id, Drop::RootPublicationMismatch);
  }
  if (holds && owner.authority && !ordinary_type9_current_task::authenticates_graph(*owner.authority, person)) {
    holds = false;
  }
  if (!holds) return wp_block(std::move(owner), Block::RootTransitionRequestChanged);
  return std::nullopt;
}

// The root the person ran before, by its selected components.
wander_app::OrdinaryType9RootPredecessorKind wr_predecessor_kind(entity::OrdinaryType9SelectedRuntimeKind kind) {
  using K = entity::OrdinaryType9SelectedRuntimeKind;
  using P = wander_app::OrdinaryType9RootPredecessorKind;
  switch (kind) {
    case K::RunAwayAcquiringPublished:
    case K::RunAwayFleeingPublished: return P::RunAway;
    case K::GoToJobPublished: return P::GoToJob;
    case K::AttractAttentionPublished:
    case K::AttractAttentionTargetRoutePublished: return P::AttractAttention;
    case K::Carried: return P::Carrying;
    default: return P::Wander;
  }
}

// The outcome of a root applied by the retry.
Outcome wr_published(Kind kind, std::uint32_t id, std::uint32_t target_id = 0, std::int32_t speed = 0) {
  Outcome o = Outcome::of(kind, id);
  o.target_id = target_id;
  o.constructor_speed_raw = speed;
  return o;
}

// A root other than Wander stands: the frame's basis is published, its
// tail run, and the person goes on under its new root's own owner once the
// tail has completed (until then this owner holds the frame, its transition
// no longer parked).
OrdinaryType9WanderOwnerTick wr_hand_on(OrdinaryType9WanderProductionOwner owner, entity::EntityManager& store,
                                        const SchedulerFrameContext& frame, const Outcome& outcome,
                                        ordinary_type9_current_task::OrdinaryType9CompletedNativeVisit completed =
                                            ordinary_type9_current_task::OrdinaryType9PlainCompletion{}) {
  entity::Entity* person = store.find_entity(owner.entity_id);
  if (person == nullptr) qel_core::fatal_stop("authenticated selected actor remains live");
  const PostTaskBasisInput input = owner.state.input;
  owner.parked.reset();
  auto handed = hand_person_on(store, *person, owner.frame_token, owner.next_transaction_id, owner.waiting_tail, frame,
                               input, std::move(completed));
  return end_frame_on_hand_on<OrdinaryType9WanderOwnerTick, Drop, Block>(std::move(owner), std::move(handed), outcome,
                                                                         input);
}

// A root whose initializer fell back: the person runs no task, and this
// owner holds it by that fallback's facts.
OrdinaryType9WanderOwnerTick wr_fallback(OrdinaryType9WanderProductionOwner owner, entity::EntityManager& store,
                                         Outcome outcome, const SchedulerFrameContext& frame,
                                         OrdinaryType9InitializerFallbackPublication::Root root) {
  const entity::Entity* person = store.find_entity(owner.entity_id);
  if (person == nullptr) qel_core::fatal_stop("authenticated selected actor remains live");
  owner.parked.reset();
  owner.root_publication = OrdinaryType9WanderRootPublication{OrdinaryType9InitializerFallbackPublication::of(*person, root)};
  const PostTaskBasisInput input = owner.state.input;
  return wp_publish_post_task_basis(std::move(owner), store, input, outcome, frame);
}

// The chosen root applied. A root refused before it stands keeps its plan,
// handed back by its application, for the next retry: the person's next root
// was drawn once, and a retry that drew again every frame would walk the
// world's random words on for as long as the person waits.
OrdinaryType9WanderOwnerTick wr_apply(OrdinaryType9WanderProductionOwner owner, entity::EntityManager& store,
                                      const SchedulerFrameContext& frame, qel_formats::world_random::WorldRandom& random,
                                      const WanderRootOutlets& outlets, std::uint8_t class_id) {
  const std::uint32_t id = owner.entity_id;
  const entity::EntityTypeRuntimeMetadata& metadata = std::as_const(store.type_metadata)[PERSON_TYPE];
  reselection::OrdinaryType9RootReselectionPlan plan = std::move(*owner.parked->transition.plan);
  const OrdinaryType9WanderParkedEvidence evidence = owner.parked->evidence;
  wr_repark(owner, [](Parked& parked) { parked.transition.plan.reset(); });
  const auto refuse = [&owner](reselection::OrdinaryType9RootReselectionPlan kept, Block block, std::uint32_t detail) {
    wr_repark(owner, [&](Parked& parked) { parked.transition.plan = std::move(kept); });
    return wp_block(std::move(owner), block, detail);
  };
  entity::Entity* person = store.find_entity(id);
  if (person == nullptr) qel_core::fatal_stop("authenticated selected actor remains live");
  const wander_app::ExpectedTaskVisits visits = wander_app::task_visits_of(person->actor_tasks);
  const auto runtime_kind = person->type9_selected_runtime_kind.value_or(entity::OrdinaryType9SelectedRuntimeKind::WanderNearPublished);
  const wander_app::OrdinaryType9RootPredecessorKind predecessor = wr_predecessor_kind(runtime_kind);
  const entity::SubAPropulsionRuntime& sub_a = *evidence.sub_a;
  entity_collision_state::CommonAxisDescriptor axis{};
  if (evidence.common_axis) {
    axis.strict_axis_limit_raw = static_cast<decltype(axis.strict_axis_limit_raw)>((*evidence.common_axis)[0]);
    axis.raw_word_at_0x04 = (*evidence.common_axis)[1];
  }

  switch (class_id) {
    case RUN_AWAY_CLASS: {
      const auto* sound = metadata.run_away_sound_id.known_value();
      const auto* period = metadata.run_away_sound_period_raw.known_value();
      if (sound == nullptr || period == nullptr || !*sound) {
        return refuse(std::move(plan), Block::AuthoredRunAwayAudioUnresolved, 0);
      }
      if (**sound != selected_wander_root_transition::PERSON_RUN_AWAY_SOUND || *period != 0) {
        return refuse(std::move(plan), Block::AuthoredRunAwayAudioMismatch, std::uint32_t{**sound} | *period << 16);
      }
      auto applied = run_away_app::apply_ordinary_type9_root_run_away_from_predecessor(
          *person, metadata, std::move(plan), visits, sub_a, {predecessor, axis}, random);
      if (!applied) {
        const auto code = static_cast<std::uint32_t>(applied.error().error.kind);
        return refuse(std::move(applied.error().plan), Block::RootRunAwayPreflight, code);
      }
      if (const auto* published = std::get_if<run_away_app::OrdinaryType9RootRunAwayPublished>(&*applied)) {
        const std::int32_t speed =
            published->constructors_by_phase[0] ? published->constructors_by_phase[0]->sub_a_target_speed_raw : 0;
        return wr_hand_on(std::move(owner), store, frame, wr_published(Kind::RootRunAwayPublished, id, 0, speed));
      }
      return wr_fallback(std::move(owner), store, Outcome::of(Kind::RootRunAwayInitializerFallbackPublished, id), frame,
                         FallbackRoot::RunAway);
    }
    case ATTRACT_ATTENTION_CLASS: {
      // A person handed over from a Run Away root has its animation taken now.
      OrdinaryType9WanderParkedEvidence recorded = evidence;
      if (recorded.run_away_request && !recorded.animation) {
        if (const auto* animation = person->actor_animation_runtime.known_value(); animation != nullptr && *animation) {
          recorded.animation = **animation;
        }
      }
      if (!recorded.animation) {
        wr_repark(owner, [&](Parked& parked) { parked.evidence = recorded; });
        return refuse(std::move(plan), Block::RootPredecessorActorAnimationUnavailable, 0);
      }
      const attract_app::OrdinaryType9AttractAttentionPredecessorEvidence attract{
          visits, axis, sub_a, *recorded.animation, attract_app::predecessor_kind_of(runtime_kind)};
      ordinary_type9_attract_attention_production::RootSounds sounds;
      ordinary_type9_attract_attention_production::AttractRootDelivery delivery(outlets.receipt_sink, sounds);
      auto applied = attract_app::apply_ordinary_type9_root_attract_attention_from_predecessor(*person, metadata, std::move(plan),
                                                                                               attract, random, delivery);
      if (auto* refused = std::get_if<attract_app::OrdinaryType9RootAttractAttentionApplicationFailure>(&applied)) {
        wr_repark(owner, [&](Parked& parked) { parked.evidence = recorded; });
        return refuse(std::move(refused->plan), Block::RootAttractAttentionPreflight,
                      static_cast<std::uint32_t>(refused->error.kind));
      }
      const auto* published = std::get_if<attract_app::OrdinaryType9RootAttractAttentionPublished>(&applied);
      const auto& effects = published != nullptr
                                ? published->effects
                                : std::get<attract_app::OrdinaryType9RootAttractAttentionInitializerFallbackPublished>(applied).effects;
      if (effects.positional_sound) delivery.positional_sound(*effects.positional_sound);
      if (outlets.fx != nullptr) ordinary_type9_attract_attention_production::commit_attract_attention_root_sounds(*outlets.fx, std::move(sounds));
      if (published != nullptr) {
        OrdinaryType9AttractInitialOwners graph;
        graph.entity_id = id;
        graph.primary_task_id = published->cue.primary_task_id;
        graph.cue_task_id = published->cue.visit.task_id;
        graph.candidate_task_id = published->cue.secondary_task_id;
        if (published->candidate) graph.candidate = OrdinaryType9AttractCandidateRecord{id, published->candidate->visit.task_id};
        return wr_hand_on(std::move(owner), store, frame, Outcome::of(Kind::RootAttractAttentionPublished, id), graph);
      }
      return wr_fallback(std::move(owner), store, Outcome::of(Kind::RootAttractAttentionInitializerFallbackPublished, id),
                         frame, FallbackRoot::AttractAttention);
    }
    case GO_TO_JOB_CLASS: {
      const std::vector<go_to_job::GoToJobCandidateEvidence> jobs = go_to_job::go_to_job_candidate_evidence(store.entities());
      auto applied = job_app::apply_ordinary_type9_root_go_to_job_from_predecessor(*person, metadata, std::move(plan), visits,
                                                                                  axis, sub_a, jobs, predecessor, random);
      if (!applied) {
        const auto code = static_cast<std::uint32_t>(applied.error().error.kind);
        return refuse(std::move(applied.error().plan), Block::RootGoToJobPreflight, code);
      }
      if (const auto* published = std::get_if<job_app::OrdinaryType9RootGoToJobPublication>(&*applied)) {
        return wr_hand_on(std::move(owner), store, frame,
                          wr_published(Kind::RootGoToJobPublished, id, published->target_id,
                                       published->constructor.sub_a_target_speed_raw));
      }
      const auto& failure = std::get<job_app::OrdinaryType9GoToJobInitializerFailure>(*applied);
      Outcome outcome = wr_published(Kind::RootGoToJobInitializerFallbackPublished, id, failure.target_id);
      outcome.failure_entry = failure.action_index;
      return wr_fallback(std::move(owner), store, outcome, frame, FallbackRoot::GoToJob);
    }
    default: break;
  }
  auto applied = wander_app::apply_ordinary_type9_root_wander(*person, metadata, std::move(plan), visits, random);
  if (!applied) {
    const auto code = static_cast<std::uint32_t>(applied.error().error.kind);
    return refuse(std::move(applied.error().plan), Block::RootWanderPreflight, code);
  }
  ResumedRootCompletion completion{{selected_wander_root_transition::WanderNextRoot::Wander, false},
                                   OrdinaryType9WanderRootPublication{applied->owner},
                                   applied->evidence,
                                   0};
  return resume_deferred_root_dispatcher(std::move(owner), store, frame, random, std::move(completion));
}

}  // namespace

OrdinaryType9WanderParkedEvidence parked_evidence_of(const entity::Entity& person) {
  OrdinaryType9WanderParkedEvidence evidence;
  if (const auto* drive = person.propulsion_runtime.known_value(); drive != nullptr && *drive && (**drive).phase <= 1) {
    evidence.sub_a = **drive;
  }
  if (const auto* axis = person.actor_common_axis.known_value()) evidence.common_axis = wr_axis_words(*axis);
  if (const auto* animation = person.actor_animation_runtime.known_value(); animation != nullptr && *animation) {
    evidence.animation = **animation;
  }
  return evidence;
}

OrdinaryType9WanderDispatcherContinuation frozen_dispatcher_continuation(
    const SelectedWanderAdapter& adapter,
    const selected_wander_root_transition::OrdinaryType9WanderDeferredRootTransition& deferred) {
  // A root task's own end carries no Attract Attention origin (0).
  const std::uint8_t resume_slot = deferred.attract_origin == 0 ? 1 : deferred.attract_origin;
  OrdinaryType9WanderDispatcherContinuation continuation{adapter.pass(), resume_slot};
  continuation.pass.metadata = nullptr;
  continuation.pass.topology.reset();
  return continuation;
}

OrdinaryType9WanderOwnerTick retry_parked_root_transition(OrdinaryType9WanderProductionOwner owner,
                                                          entity::EntityManager& store,
                                                          const SchedulerFrameContext& frame,
                                                          qel_formats::world_random::WorldRandom& random,
                                                          const WanderRootOutlets& outlets) {
  const std::uint32_t id = owner.entity_id;
  // 1. The person under the owner's lease.
  entity::Entity* person = store.find_entity(id);
  if (person == nullptr) return wp_drop(id, Drop::EntityUnavailable);
  if (store.actor_lease(id) != owner.frame_token) return wp_drop(id, Drop::ActorLeaseChanged);
  if (owner.state.kind != StateKind::RootTransitionPending) return wp_block(std::move(owner), Block::RootTransitionPending);
  if (!owner.parked) return wp_block(std::move(owner), Block::RootDispatcherContinuationUnavailable);
  // 2. The type row.
  if (store.type_metadata.size() <= PERSON_TYPE) return wp_block(std::move(owner), Block::RuntimeMetadataUnavailable);
  const entity::EntityTypeRuntimeMetadata& metadata = std::as_const(store.type_metadata)[PERSON_TYPE];
  // 3. The request.
  if (auto refused = wr_request_check(owner, *person)) return std::move(*refused);
  // 4. The frame's basis.
  if (!post_task_basis_input_authenticates(owner.state.input, *person)) return wp_drop(id, Drop::PostTaskFrameMismatch);
  // 5. The frozen pass names the person and may be resumed.
  if (owner.parked->continuation.pass.entity_id != id || owner.parked->transition.flag != 1) {
    return wp_block(std::move(owner), Block::RootDispatcherContinuationMismatch);
  }
  // 6. The predecessor's drive.
  const auto* drive = person->propulsion_runtime.known_value();
  if (drive == nullptr || !*drive || (**drive).phase > 1) return wp_block(std::move(owner), Block::RootPredecessorSubAUnavailable);
  if (const auto& recorded = owner.parked->evidence.sub_a) {
    if (!same_recorded_drive(*recorded, **drive)) {
      return wp_block(std::move(owner), Block::RootPredecessorSubAChanged, recorded->phase | (**drive).phase << 16);
    }
  } else if (owner.parked->transition.plan) {
    return wp_block(std::move(owner), Block::RootPredecessorSubAUnavailable);
  } else {
    const entity::SubAPropulsionRuntime now = **drive;
    wr_repark(owner, [&](Parked& parked) { parked.evidence.sub_a = now; });
  }
  // 7. The common axis, when recorded.
  const auto* axis = person->actor_common_axis.known_value();
  if (const auto& recorded = owner.parked->evidence.common_axis) {
    if (axis == nullptr || wr_axis_words(*axis) != *recorded) {
      return wp_block(std::move(owner), Block::RootPredecessorActorCommonAxisChanged, (*recorded)[0]);
    }
  }
  // 8. The animation, when recorded.
  if (const auto& recorded = owner.parked->evidence.animation) {
    const auto* animation = person->actor_animation_runtime.known_value();
    if (animation == nullptr || !*animation || **animation != *recorded) {
      return wp_block(std::move(owner), Block::RootPredecessorActorAnimationChanged);
    }
  }
  // 9. The plan, made now when none is kept.
  if (!owner.parked->transition.plan) {
    const auto& transition = owner.parked->transition;
    if (intro2_type9::candidate(*person) != transition.facts.own) {
      return wp_block(std::move(owner), Block::RootTransitionRequestChanged);
    }
    if (!person->active_model) return wp_block(std::move(owner), Block::ActiveModelUnavailable);
    // A retry that cannot plan yet comes back every frame: its list is built
    // in storage kept from one retry to the next (a plan that takes the list
    // over leaves it empty).
    std::vector<intro2_type9::Candidate>& candidates = wr_retry_candidates();
    candidates.assign(transition.snapshots.begin(), transition.snapshots.end());
    const auto own = std::ranges::find(candidates, id, &intro2_type9::Candidate::id);
    if (own == candidates.end()) return wp_block(std::move(owner), Block::RootTransitionRequestChanged);
    *own = intro2_type9::candidate(*person);
    std::uint64_t draws = 0;
    auto plan = reselection::plan_ordinary_type9_root_reselection(
        {*own, person->behavior_context, metadata, candidates, person->active_model}, {random, draws},
        std::move(candidates));
    if (!plan) {
      const auto code = static_cast<std::uint32_t>(plan.error().code);
      if (draws != 0) return wr_give_up(std::move(owner), Block::RootReselection, code);
      return wp_block(std::move(owner), Block::RootReselection, code);
    }
    wr_repark(owner, [&](Parked& parked) { parked.transition.plan = std::move(*plan); });
  }
  // 10. The chosen root.
  const std::uint8_t class_id = ordinary_type9_run_away_production::detail::selected_class(*owner.parked->transition.plan);
  if (class_id != WANDER_CLASS && class_id != RUN_AWAY_CLASS && class_id != ATTRACT_ATTENTION_CLASS &&
      class_id != GO_TO_JOB_CLASS) {
    return wp_block(std::move(owner), Block::UnsupportedRootSelection, class_id);
  }
  if (!owner.parked->evidence.sub_a) qel_core::fatal_stop("root planning binds the first resolved predecessor Sub-A");
  // 11. Every root but Wander binds the common axis.
  if (class_id != WANDER_CLASS && !owner.parked->evidence.common_axis) {
    if (axis == nullptr) return wp_block(std::move(owner), Block::RootPredecessorActorCommonAxisUnavailable);
    const std::array<std::uint32_t, 2> words = wr_axis_words(*axis);
    wr_repark(owner, [&](Parked& parked) { parked.evidence.common_axis = words; });
  }
  // 12-14. The application, and the frame it finishes.
  return wr_apply(std::move(owner), store, frame, random, outlets, class_id);
}

}  // namespace qel_game::ordinary_type9_wander_production

namespace qel_game {

OrdinaryType9WanderProductionOwner OrdinaryType9WanderProductionOwner::fork_for_main_base_abort_transaction() const {
  OrdinaryType9WanderProductionOwner fork = *this;
  fork.waiting_tail = ordinary_type9_outer_tail::fork_waiting_tail(waiting_tail);
  if (parked) {
    fork.parked = std::make_shared<const ordinary_type9_wander_production::OrdinaryType9WanderParkedRootTransition>(*parked);
  }
  return fork;
}

}  // namespace qel_game
