#include "qel_game/families/ordinary_type9/selected_wander_adapter.hpp"

#include <algorithm>
#include <string>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/actor_task_dispatcher/visitor.hpp"
#include "qel_game/families/ordinary_type9/fleeing_handoff.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_live.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_units.hpp"
#include "qel_game/families/ordinary_type9/person_record.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_wander_production.hpp"
#include "qel_game/families/ordinary_type9/selected_wander_served_hooks.hpp"

namespace qel_game::ordinary_type9_wander_production {

namespace {

namespace abdi = common_mover::actor_abdi;
namespace tx = common_mover::type9_transaction;
namespace prelude = common_mover::target_prelude;
namespace units = ordinary_type9_units;
using Error = OrdinaryType9WanderAdapterErrorKind;
using units::angle_word;
using units::raw_coordinate_word;

std::array<std::uint16_t, 3> swa_raw_triple(const std::array<float, 3>& v) {
  return {raw_coordinate_word(v[0]), raw_coordinate_word(v[1]), raw_coordinate_word(v[2])};
}
common_mover::type9_tail::RawPositionWords swa_signed(const std::array<std::uint16_t, 3>& v) {
  return {static_cast<std::int16_t>(v[0]), static_cast<std::int16_t>(v[1]), static_cast<std::int16_t>(v[2])};
}

// The person's Sub-D frame owner as its selected components keep it: the
// classifier rows as 32 bytes, the stagger counter, and the window's origin
// (tag 13 with the origin cells in the word, bit 15 set once the window is
// known, clear while the first query is still to come; tag 14: no owner).
common_mover::sub_d::Type9SubDFrameOwner swa_sub_d_owner(const entity::OrdinaryType9PendingInitialSelection& s) {
  common_mover::sub_d::Type9SubDFrameOwner owner;
  for (std::size_t row = 0; row < 8; ++row) {
    owner.cache.rows[row] = std::uint32_t{s.sub_d_owner_bytes[4 * row]} |
                            std::uint32_t{s.sub_d_owner_bytes[4 * row + 1]} << 8 |
                            std::uint32_t{s.sub_d_owner_bytes[4 * row + 2]} << 16 |
                            std::uint32_t{s.sub_d_owner_bytes[4 * row + 3]} << 24;
  }
  owner.cache.stagger_counter = s.sub_d_owner_byte;
  using Origin = common_mover::sub_d::GenericSubDClassifierOrigin;
  if (s.sub_d_owner_tag != 13) {
    owner.cache.origin = {};
  } else if ((s.sub_d_owner_word & 0x8000) != 0) {
    owner.cache.origin = Origin::known(static_cast<std::uint8_t>(s.sub_d_owner_word),
                                       static_cast<std::uint8_t>((s.sub_d_owner_word >> 8) & 0x7F));
  } else {
    owner.cache.origin.kind = Origin::Kind::FreshLevel1FirstQueryReset;
  }
  return owner;
}
void swa_store_sub_d_owner(const common_mover::sub_d::Type9SubDFrameOwner& owner,
                           entity::OrdinaryType9PendingInitialSelection& s) {
  for (std::size_t row = 0; row < 8; ++row) {
    for (std::size_t b = 0; b < 4; ++b) {
      s.sub_d_owner_bytes[4 * row + b] = static_cast<std::uint8_t>(owner.cache.rows[row] >> (8 * b));
    }
  }
  s.sub_d_owner_byte = owner.cache.stagger_counter;
  using Kind = common_mover::sub_d::GenericSubDClassifierOrigin::Kind;
  if (owner.cache.origin.kind == Kind::Known) {
    s.sub_d_owner_tag = 13;
    s.sub_d_owner_word = static_cast<std::uint16_t>(0x8000 | owner.cache.origin.x_cell |
                                                    (std::uint16_t{owner.cache.origin.z_cell} & 0x7F) << 8);
  } else if (owner.cache.origin.kind != Kind::Unresolved) {
    s.sub_d_owner_tag = 13;
    s.sub_d_owner_word = 0;
  } else {
    s.sub_d_owner_tag = 14;
  }
}

}  // namespace

OrdinaryType9EntitySnapshot entity_snapshot(const entity::Entity& e) {
  return {.scheduler_clock = e.scheduler_clock,
          .scheduler_step_timer = e.scheduler_step_timer,
          .scheduler_secondary_timer = e.scheduler_secondary_timer,
          .scheduler_mode = e.scheduler_mode,
          .state_value = e.state_flags.value,
          .state_known_mask = e.state_flags.known_mask,
          .id = e.id,
          .entity_type = e.entity_type,
          .capability_flags = e.capability_flags,
          .position_raw = swa_raw_triple(e.position),
          .velocity_raw = swa_raw_triple(e.velocity),
          .live = e.live};
}

SelectedWanderAdapter::SelectedWanderAdapter(Pass&& pass, entity::Entity& person, const entity::EntityManager& store,
                                             OrdinaryType9WanderFrameLists& lists,
                                             const qel_formats::terrain::TerrainGrid* terrain,
                                             qel_formats::world_random::WorldRandom& random,
                                             std::uint64_t& next_transaction_id)
    : pass_(std::move(pass)),
      person_(&person),
      store_(&store),
      lists_(&lists),
      own_snapshot_(entity_snapshot(person)),
      own_candidate_(intro2_type9::candidate(person)),
      own_search_record_(search_attack::search_attack_candidate(person)),
      terrain_(terrain),
      random_(&random),
      next_transaction_id_(&next_transaction_id) {}

OrdinaryType9EntitySnapshot SelectedWanderAdapter::tracked_snapshot(std::uint32_t handle) const {
  // The person's own record is the one taken when the pass began, whatever
  // a step has moved since; the other entities do not change in the pass.
  const entity::Entity* found = store_->find_entity(handle);
  if (found == person_) return own_snapshot_;
  return found != nullptr ? entity_snapshot(*found) : OrdinaryType9EntitySnapshot{};
}

std::span<const intro2_type9::Candidate> SelectedWanderAdapter::candidate_snapshots() {
  if (!candidates_built_) {
    std::vector<intro2_type9::Candidate>& list = lists_->candidates;
    list.clear();
    bool own_seen = false;
    for (const entity::Entity& e : store_->entities()) {
      const bool own = !own_seen && &e == person_;
      own_seen = own_seen || own;
      list.push_back(own ? own_candidate_ : intro2_type9::candidate(e));
    }
    candidates_built_ = true;
  }
  return lists_->candidates;
}

std::optional<ordinary_type9_initial_selection::StoreNearbyView> SelectedWanderAdapter::candidates_in_store() const {
  if (candidates_built_ || store_->find_entity(person_->id) != person_) return std::nullopt;
  return ordinary_type9_initial_selection::StoreNearbyView{store_->entities(), person_, own_candidate_,
                                                          store_->capability_search_words(),
                                                          store_->capability_search_block_unions(),
                                                          store_->raw_positions()};
}

namespace {

namespace rt = selected_wander_root_transition;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using Family = ActorTaskRuntimeFamily;

// What a root transition in the pass asks beyond the reselection: the proof
// that its request still describes the person's Wander root, and the
// application of the chosen root. Wander is applied in the pass; the other
// roots go back to the owner with their plan, and the owner applies them in
// the same frame.
// Where a Wander root's reselections build their candidate list, one
// change of root after another.
std::vector<rt::Candidate>& swa_candidate_storage() {
  static thread_local std::vector<rt::Candidate> storage;
  return storage;
}

class SwaRootServices final : public rt::WanderRootTransitionServices {
 public:
  explicit SwaRootServices(SelectedWanderAdapter& adapter) : adapter_(adapter) {}

  bool authenticates_root_transition_parts(const rt::WanderRootTransitionRequest& request,
                                           const entity::ActorTasks& owner) const override {
    const entity::Entity& p = adapter_.person();
    return ordinary_type9_wander_production::authenticates_root_transition_parts(
        p.id, false, owner,
        p.type9_pending_initial_selection, p.type9_selected_runtime_kind, p.behavior_context, request);
  }

  rt::WanderRootApplicationOutcome apply_root(rt::WanderNextRoot root, ordinary_type9_root_reselection::OrdinaryType9RootReselectionPlan plan,
                                              entity::ActorTasks& owner, std::span<const rt::Candidate>) override {
    namespace app = ordinary_type9_root_wander_application;
    if (!adapter_.pass().metadata) return {false, false, std::move(plan), 0};
    if (root != rt::WanderNextRoot::Wander) {
      adapter_.root_left_to_owner = true;
      return {false, false, std::move(plan), 0};
    }
    entity::Entity& p = adapter_.person();
    app::OrdinaryType9RootWanderPredecessorParts parts = app::OrdinaryType9RootWanderPredecessorParts::of(p);
    if (&parts.tasks != &owner) qel_core::fatal_stop("the Wander adapter lends the person's own task owner");
    const app::ExpectedTaskVisits visits = app::task_visits_of(owner);
    // The Wander application drops the plan's candidate list: its storage is
    // kept for the next change of root (a refused plan gets its list back).
    std::vector<rt::Candidate>& kept = swa_candidate_storage();
    kept = std::move(plan.candidates);
    auto applied = app::apply_ordinary_type9_root_wander_parts(adapter_.pass().root_facts, *adapter_.pass().metadata,
                                                               std::move(plan), visits, parts,
                                                               adapter_.allocation_checks[0], adapter_.world_random());
    if (!applied) {
      ordinary_type9_root_reselection::OrdinaryType9RootReselectionPlan refused = std::move(applied.error().plan);
      refused.candidates = std::move(kept);
      return {false, false, std::move(refused), static_cast<std::uint32_t>(applied.error().error.kind)};
    }
    if (auto* published = std::get_if<app::OrdinaryType9RootWanderPublished>(&*applied)) {
      adapter_.applied_publication = OrdinaryType9WanderRootPublication{published->owner};
      adapter_.applied_constructor = published->evidence;
      return {true, false, std::nullopt, 0};
    }
    const auto& failure = std::get<app::OrdinaryType9WanderInitializerFailure>(*applied);
    adapter_.applied_publication = OrdinaryType9WanderRootPublication{
        OrdinaryType9InitializerFallbackPublication::of(p, OrdinaryType9InitializerFallbackPublication::Root::Wander)};
    adapter_.applied_failure_entry = failure.entry;
    return {true, true, std::nullopt, 0};
  }

 private:
  SelectedWanderAdapter& adapter_;
};

}  // namespace

qel_formats::world_random::WorldRandom& SelectedWanderAdapter::world_random() { return *random_; }
SelectedWanderAdapter::RawPositionWords SelectedWanderAdapter::current_raw_position() const { return pass_.position_raw; }
std::uint32_t SelectedWanderAdapter::controlled_actor_id() const { return pass_.entity_id; }
void SelectedWanderAdapter::refuse_family(Family family) { selected_wander_served_hooks::selected_wander_rejects(family); }

std::expected<actor_task_dispatcher::WanderMoverCompletion, SelectedWanderAdapter::AdapterError>
SelectedWanderAdapter::ordinary_wander_callback(Owner& owner, Visit visit, Prefix& prefix) {
  return actor_task_dispatcher::run_ordinary_wander_callback(*this, owner, visit, prefix);
}

namespace {

// The gate every end of a task passes before it may change the person's
// root: an unresolved bit fails the end, a set bit withholds it (the task
// runs on and ends again later); nothing is returned when it is open.
std::optional<SelectedWanderAdapter::Transition> swa_gate_closed(const entity::Entity& person) {
  using Gate = selected_wander_served_hooks::WanderRootTransitionGate;
  switch (selected_wander_served_hooks::root_transition_gate(person.state_flags)) {
    case Gate::Unresolved:
      return SelectedWanderAdapter::Transition::failed({OrdinaryType9WanderAdapterErrorKind::TransitionGateUnresolved, 0});
    case Gate::Withheld: return SelectedWanderAdapter::Transition::continue_visit();
    case Gate::Open: break;
  }
  return std::nullopt;
}

}  // namespace

SelectedWanderAdapter::Transition SelectedWanderAdapter::ordinary_wander_transition(
    Owner& owner, const actor_task_dispatcher::OrdinaryType9WanderTransitionRequest& r) {
  if (auto closed = swa_gate_closed(*person_)) return std::move(*closed);
  const auto* state = owner.state_mut(r.task_id);
  if (state == nullptr || state->get_if<Family::OrdinaryType9Wander>() == nullptr) {
    qel_core::fatal_stop("internal error: entered unreachable code: dispatcher authenticates the surviving Wander wrapper");
  }
  if (!person_->type9_pending_initial_selection) {
    qel_core::fatal_stop("the surviving Wander task retains selected custody");
  }
  return apply_root_transition(owner, r);
}

SelectedWanderAdapter::Transition SelectedWanderAdapter::apply_root_transition(
    Owner& owner, const actor_task_dispatcher::OrdinaryType9WanderTransitionRequest& r) {
  rt::WanderRootTransitionRequest request;
  request.wander = r;
  request.entity_id = pass_.entity_id;
  if (person_->type9_pending_initial_selection) request.selected = *person_->type9_pending_initial_selection;
  if (auto* state = owner.state_mut(r.task_id)) {
    if (auto* wander = state->get_if<Family::OrdinaryType9Wander>()) request.task = *wander;
  }
  return run_root_transition(owner, &request, 0);
}

// The root transition of either end: a Wander task's (with its request) or
// an Attract Attention graph's (none, with the slot its visit resumes from).
SelectedWanderAdapter::Transition SelectedWanderAdapter::run_root_transition(
    Owner& owner, const selected_wander_root_transition::WanderRootTransitionRequest* request,
    std::uint8_t resume_slot) {
  SwaRootServices services(*this);
  const auto* axis = person_->actor_common_axis.known_value();
  const auto* drive = person_->propulsion_runtime.known_value();
  const auto* animation = person_->actor_animation_runtime.known_value();
  rt::WanderRootTransitionParts parts{
      .facts = {.entity_id = pass_.entity_id,
                .presence = {},
                .active_model = person_->active_model,
                .own = intro2_type9::candidate(*person_)},
      .snapshots = candidate_snapshots(),
      .root_task_visits = root_task_visits,
      .context = person_->behavior_context,
      .selected_held = person_->type9_pending_initial_selection.has_value(),
      .sub_a_state = drive != nullptr && *drive ? 0u : 2u,
      .actor_common_axis_known = axis != nullptr,
      .animation_state = animation != nullptr && *animation ? 0u : 2u,
      .metadata = pass_.metadata,
      .random = *random_,
      .services = services,
      .completion = completion,
      .authored_audio = authored_run_away_audio,
      .candidate_storage = &swa_candidate_storage()};
  rt::WanderRootTransitionOutcome outcome = request != nullptr
                                                ? rt::apply_root_transition(parts, owner, *request)
                                                : rt::apply_attract_origin_root_transition(parts, owner, resume_slot);
  switch (outcome.kind) {
    case rt::WanderRootTransitionOutcome::Kind::Applied: return Transition::continue_visit();
    case rt::WanderRootTransitionOutcome::Kind::Deferred: return Transition::root_transition(std::move(*outcome.deferred));
    case rt::WanderRootTransitionOutcome::Kind::SelectedCustodyMissing: break;
  }
  return Transition::failed({OrdinaryType9WanderAdapterErrorKind::SelectedComponentRuntimeUnavailable, 0});
}

// The Attract Attention candidate of a root that switched to Attract
// Attention in the pass: the shared prefix against the root's candidate
// record, the person's custody checks, then the guard-location search over
// the store's entities. A candidate accepted through the pass's hand-off
// sends the person to it at once, and the hand-off's record is left for the
// owner; without a hand-off the search only names whom it found.
actor_task_dispatcher::AttractAttentionCandidateCallbackOutcome<SelectedWanderAdapter::AdapterError>
SelectedWanderAdapter::attract_attention_callback(Owner&, Visit visit, Prefix& prefix, std::uint32_t word) {
  namespace acq = guard_location_owner::acquisition;
  actor_task_dispatcher::AttractAttentionCandidateCallbackOutcome<AdapterError> out;
  const auto begun = actor_task_dispatcher::run_attract_attention_candidate_prefix(
      attract_candidate ? &*attract_candidate : nullptr, visit, word, prefix.candidate_override,
      actor_task_dispatcher::WANDER_CANDIDATE_PREFIX_REASONS, prefix);
  if (!begun) {
    out.prefix_failure = begun.error();
    return out;
  }
  const auto* drive = person_->propulsion_runtime.known_value();
  if (drive == nullptr || !*drive || (*drive)->phase >= entity::sub_a_phase::ABSENT) {
    out.error = AdapterError{OrdinaryType9WanderAdapterErrorKind::SubARuntimeUnavailable, 0};
    return out;
  }
  if (person_->actor_common_axis.known_value() == nullptr) {
    out.error = AdapterError{OrdinaryType9WanderAdapterErrorKind::ActorCommonAxisDescriptorUnavailable, 0};
    return out;
  }
  if (!person_->type9_pending_initial_selection) {
    out.error = AdapterError{OrdinaryType9WanderAdapterErrorKind::SelectedComponentRuntimeUnavailable, 0};
    return out;
  }
  if (!attract_candidate->pending()) {
    out.error = AdapterError{OrdinaryType9WanderAdapterErrorKind::AttractAttentionCandidateLeaseChanged, 0};
    return out;
  }
  std::vector<acq::GuardLocationEntityRef>& list = lists_->guard_candidates;
  acq::guard_location_candidates(store_->entities(), list);
  const auto evaluated =
      acq::evaluate_guard_location_acquisition_callback(begun->acquisition(), acq::guard_location_entity_ref(*person_),
                                                        list, candidate_handoff);
  if (!evaluated) {
    out.error = AdapterError{OrdinaryType9WanderAdapterErrorKind::AttractAttentionCandidate,
                             static_cast<std::uint32_t>(evaluated.error().kind)};
    return out;
  }
  if (evaluated->kind == acq::GuardLocationAcquisitionCallbackResult::Kind::TaggedCandidateAccepted) {
    out.value = 1;
    out.candidate = evaluated->candidate;
    out.singleton = evaluated->singleton;
    attract_candidate->state = 2;
    if (candidate_handoff != nullptr) pending_candidate = selected_root_adapter::pending_candidate_of(*candidate_handoff, evaluated->candidate);
  }
  return out;
}

// An expired cue: the root's candidate record must name it, then the gate,
// then the root transition of an Attract Attention origin.
SelectedWanderAdapter::Transition SelectedWanderAdapter::attract_attention_cue_transition(
    Owner& owner, const actor_task_dispatcher::AttractAttentionCueTransitionRequest& r) {
  if (!attract_candidate || attract_candidate->state >= 3 || attract_candidate->cue != r.visit) {
    return Transition::cue_owner_failed({OrdinaryType9WanderAdapterErrorKind::AttractAttentionCueLeaseChanged, 0});
  }
  if (auto closed = swa_gate_closed(*person_)) return std::move(*closed);
  return apply_attract_origin_root_transition(owner, 3);
}
SelectedWanderAdapter::Transition SelectedWanderAdapter::shared_retarget_transition(
    Owner& owner, const actor_task_dispatcher::SharedRetargetTransitionRequest&) {
  if (auto closed = swa_gate_closed(*person_)) return std::move(*closed);
  return apply_attract_origin_root_transition(owner, 1);
}

std::span<const search_attack::SearchAttackCandidate> SelectedWanderAdapter::search_snapshot() {
  if (!search_records_built_) {
    std::vector<search_attack::SearchAttackCandidate>& list = lists_->search_records;
    list.clear();
    for (const entity::Entity& e : store_->entities()) {
      list.push_back(&e == person_ ? own_search_record_ : search_attack::search_attack_candidate(e));
    }
    search_records_built_ = true;
  }
  return lists_->search_records;
}
std::expected<search_attack::TargetAcquisitionCallbackResult, search_attack::SearchAttackAcquisitionError>
SelectedWanderAdapter::search_target(std::uint32_t radius, std::uint32_t filter, std::uint32_t searcher_id) {
  // The store gives the first entity of an id, as the list's search takes
  // the first record of it.
  if (!search_records_built_ && own_search_record_.id == searcher_id && store_->find_entity(searcher_id) == person_) {
    return search_attack::evaluate_target_acquisition_in_store(*store_, own_search_record_, radius, filter);
  }
  return search_attack::evaluate_target_acquisition_over_list(radius, filter, searcher_id, search_snapshot());
}
SelectedWanderAdapter::AdapterError SelectedWanderAdapter::target_acquisition_failure(
    const search_attack::SearchAttackAcquisitionError& e) const {
  return {OrdinaryType9WanderAdapterErrorKind::TargetAcquisition, e.code()};
}
search_attack::TargetAcquisitionCallbackResult SelectedWanderAdapter::fleeing_handoff(
    Owner& owner, Visit, const search_attack::SearchAttackTarget& threat) {
  bool handed_over = false;
  ordinary_type9_fleeing_handoff::FleeingHandoffParts parts{
      .root = ordinary_type9_fleeing_handoff::FleeingHandoffRoot::Wander,
      .collision = person_->state_flags,
      .context = person_->behavior_context,
      .selected = person_->type9_pending_initial_selection,
      .selected_handed_over = handed_over,
      .actor_common_axis_held = person_->actor_common_axis.known_value() != nullptr,
      .sub_a = person_->propulsion_runtime,
      .metadata = pass_.metadata,
      .authored_audio = authored_run_away_audio,
      .publication = nullptr,
      .position = pass_.position_raw,
      .random = *random_};
  return ordinary_type9_fleeing_handoff::fleeing_handoff(parts, owner, threat);
}

// The Guard Location step draws its word before the refusal.
actor_task_dispatcher::GuardLocationAcquisitionCallbackOutcome<SelectedWanderAdapter::AdapterError>
SelectedWanderAdapter::guard_location_acquisition_callback(Owner&, Visit) {
  random_->next();  // the step's draw comes before the refusal
  refuse_family(Family::GuardLocationAcquisition);
}

// The end of a task of an Attract Attention graph: the people's reselection
// and the chosen root's application, in place; what cannot be applied is
// handed to the owner with the slot the visit resumes from.
SelectedWanderAdapter::Transition SelectedWanderAdapter::apply_attract_origin_root_transition(Owner& owner,
                                                                                             std::uint8_t origin) {
  return run_root_transition(owner, nullptr, origin);
}

std::expected<std::uint8_t, OrdinaryType9WanderAdapterError> SelectedWanderAdapter::run_common_mover(
    actor_task_owner::ActorTaskId task_id, actor_task_owner::ActorTaskSlot slot,
    wander_near_location::WanderNearPrivateState& target, std::uint8_t) {
  entity::Entity& p = *person_;
  const auto fail = [](Error e, std::uint32_t detail = 0) {
    return std::unexpected(OrdinaryType9WanderAdapterError{e, detail});
  };

  // 1. The tracked entity, from the frame's snapshots: found and live, found
  // but not live (no target), or missing.
  prelude::CommonMoverTrackedTargetLookup lookup = prelude::CommonMoverTrackedTargetLookup::not_looked_up();
  if (target.tracked_entity_handle != 0) {
    const OrdinaryType9EntitySnapshot found = tracked_snapshot(target.tracked_entity_handle);
    if (found.id != target.tracked_entity_handle) {
      lookup = prelude::CommonMoverTrackedTargetLookup::unresolved();
    } else if (found.live == 1) {
      lookup = prelude::CommonMoverTrackedTargetLookup::found({found.state_value, found.state_known_mask},
                                                              swa_signed(found.position_raw),
                                                              swa_signed(found.velocity_raw));
    }
  }

  // 2. Units.
  const std::uint16_t heading_raw = angle_word(p.heading);
  const std::array<std::uint16_t, 3> position = swa_raw_triple(p.position);

  // 3. What the frame needs.
  if (terrain_ == nullptr) return fail(Error::CurrentTerrainUnavailable);
  if (!p.type9_pending_initial_selection) return fail(Error::SelectedComponentRuntimeUnavailable);
  const auto* drive = p.propulsion_runtime.known_value();
  if (drive == nullptr || !*drive || (*drive)->phase >= entity::sub_a_phase::ABSENT) {
    return fail(Error::SubARuntimeUnavailable);
  }
  const auto* speed = (*drive)->target_speed_raw.known_value();
  if ((*drive)->phase != entity::sub_a_phase::CONSTRUCTED || speed == nullptr) {
    return fail(Error::SubATargetSpeedUnresolved);
  }
  const auto* animation = p.actor_animation_runtime.known_value();
  const bool with_animation = animation != nullptr && *animation;
  if (!pass_.fresh_callback && !with_animation) return fail(Error::ActorAnimationUnavailable);
  if (!p.body_basis) return fail(Error::PhysicalBodyBasisUnavailable);
  if (!pass_.topology) return fail(Error::RuntimeTopologyUnavailable);

  // 4. The frame's transaction id.
  const std::uint64_t transaction_id = *next_transaction_id_;
  if (transaction_id == 0) qel_core::fatal_stop("production transaction ids never use zero");
  *next_transaction_id_ = transaction_id == UINT64_MAX ? 1 : transaction_id + 1;

  // 5. and 6. One frame of the people's mover, planned on a copy of the
  // generator, then run and settled under a receipt naming the visited task.
  abdi::ActorAbdiFrameState components;
  components.sub_a_runtime = {prelude::sub_a_state::RESOLVED, *speed,
                              static_cast<std::int32_t>((*drive)->direction_multiplier), (*drive)->drive_scale_percent};
  // A fresh callback runs without the person's animation: the frame sees a
  // person's animation at rest, and nothing of it is written back.
  components.actor_animation = with_animation ? **animation : ordinary_type9_person::fresh_person_animation();
  components.sub_d_frame_owner = swa_sub_d_owner(*p.type9_pending_initial_selection);
  components.sub_d_runtime = {static_cast<std::int32_t>(p.type9_pending_initial_selection->sub_d_turn_rate),
                              static_cast<std::int16_t>(p.type9_pending_initial_selection->sub_d_turn_step)};
  const abdi::ActorAbdiFrameInput motion{.lookup = lookup,
                                         .target = target,
                                         .topology = *pass_.topology,
                                         .terrain = *terrain_,
                                         .position_raw = swa_signed(position),
                                         .heading_raw = heading_raw,
                                         .velocity_raw = swa_signed(swa_raw_triple(p.velocity)),
                                         .drive_axis_q31 = p.body_basis->forward,
                                         .lateral_axis_q31 = p.body_basis->lateral,
                                         .elapsed_micros = pass_.credited_micros};
  const tx::OrdinaryType9FrameLease lease{{slot, task_id}, pass_.entity_id};
  tx::OrdinaryType9AppliedState planned{components, target, heading_raw, motion.velocity_raw};
  bool ended_at_target = false;
  bool plan_blocked = false;
  qel_formats::world_random::WorldRandom draws = *random_;
  {
    abdi::ActorAbdiFrameState copy = components;
    const auto outcome = abdi::advance_actor_abdi_common_mover_with_animation_policy(
        copy, motion, ordinary_type9_live::live_mover_policy(animation_policy),
        prelude::TargetPreludeRandom::reference(draws));
    if (const auto* moved = std::get_if<abdi::abdi_outcome::Moved>(&outcome)) {
      planned = {copy, moved->target, moved->heading_raw, moved->velocity_raw};
    } else {
      planned.frame = copy;
      ended_at_target = true;
      plan_blocked = std::holds_alternative<abdi::abdi_outcome::Blocked>(outcome);
    }
  }
  const auto live_frame = [&](qel_formats::world_random::WorldRandom& live_random) {
    tx::OrdinaryType9Transaction transaction =
        tx::OrdinaryType9Transaction::awaiting_commit(transaction_id, lease, 1, planned);
    return ordinary_type9_live::run_selected_ordinary_type9_common_mover_with_animation_policy(
        {components, motion, lease, transaction}, animation_policy, live_random);
  };

  // 7. The result. The live frame runs the same mover, under the same
  // policy, over the same components, input and draws as the plan: a frame
  // the plan completed is acknowledged as planned, so the plan is the
  // frame's result and the live run is left out. A blocked plan is run live
  // for the refusal's code.
  std::optional<ordinary_type9_live::OrdinaryType9LiveFrameOutcome> live;
  if (plan_blocked) {
    live = live_frame(*random_);
    if (!live->committed()) return fail(Error::CommonMoverFrameBlocked, live->code);
    if (live->code == static_cast<std::uint32_t>(ordinary_type9_live::LiveFrameCode::CommittedBlocked)) {
      return fail(Error::CommonMoverCommitBlocked, 1);
    }
  } else {
#ifndef NDEBUG
    qel_formats::world_random::WorldRandom checked_draws = *random_;
    const ordinary_type9_live::OrdinaryType9LiveFrameOutcome out = live_frame(checked_draws);
    if (out.code != static_cast<std::uint32_t>(ordinary_type9_live::LiveFrameCode::CommittedAcknowledged) ||
        !(out.computed == planned) || !(checked_draws == draws)) {
      qel_core::fatal_stop("the person's live mover frame departs from its plan");
    }
#endif
    *random_ = draws;
  }
  const tx::OrdinaryType9AppliedState& applied = live ? live->computed : planned;
  entity::SubAPropulsionRuntime& sub_a = **p.propulsion_runtime.known_value();
  sub_a.target_speed_raw =
      entity_collision_state::RetailRuntimeValue<std::int32_t>::known(applied.frame.sub_a_runtime.target_speed_raw);
  if (with_animation) **p.actor_animation_runtime.known_value() = applied.frame.actor_animation;
  swa_store_sub_d_owner(applied.frame.sub_d_frame_owner, *p.type9_pending_initial_selection);
  p.type9_pending_initial_selection->sub_d_turn_rate = static_cast<std::uint32_t>(applied.frame.sub_d_runtime.yaw_rate_raw);
  p.type9_pending_initial_selection->sub_d_turn_step =
      static_cast<std::uint16_t>(applied.frame.sub_d_runtime.last_yaw_step_raw);
  target = applied.wander;

  // A tracked target that has finished ends the frame before any motion: the
  // mover completed. Otherwise the person takes the frame's heading and
  // velocity.
  const std::uint8_t status = ended_at_target ? 1 : 0;
  if (status == 0) {
    p.heading = units::heading_of_angle_word(applied.heading_raw);
    p.velocity = {static_cast<float>(applied.velocity_raw[0]) * (1.0f / 256.0f),
                  static_cast<float>(applied.velocity_raw[1]) * (1.0f / 256.0f),
                  static_cast<float>(applied.velocity_raw[2]) * (1.0f / 256.0f)};
  }
  return status;
}

common_mover::sub_d::Type9SubDFrameOwner sub_d_owner_of(const entity::OrdinaryType9PendingInitialSelection& selection) {
  return swa_sub_d_owner(selection);
}

void store_sub_d_owner(const common_mover::sub_d::Type9SubDFrameOwner& owner,
                       entity::OrdinaryType9PendingInitialSelection& selection) {
  swa_store_sub_d_owner(owner, selection);
}

}  // namespace qel_game::ordinary_type9_wander_production
