#pragma once

// What the people's root adapters other than Wander (Run Away, Go To Job,
// Attract Attention) share: the services every root lends the dispatcher's
// steps (the world generator, the person's position and id, its search
// records, its mover frame) and, for every family a root never runs, the
// hook that stops the program with the root's refusal. An adapter derives
// from `SelectedRootAdapter` and declares the hooks its root serves; those
// hide the refusing ones here.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "qel_core/fatal.hpp"
#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/actor_task_dispatcher/adapter.hpp"
#include "qel_game/families/common/actor_task_dispatcher/visitor.hpp"
#include "qel_game/families/common/guard_location_owner.hpp"
#include "qel_game/families/common/search_attack.hpp"
#include "qel_game/families/common/wander_near_location.hpp"
#include "qel_game/families/ordinary_type9/fleeing_handoff.hpp"
#include "qel_game/families/ordinary_type9/selected_wander_served_hooks.hpp"
#include "qel_game/scheduler/task_states/run_away_task_state.hpp"

namespace qel_game::selected_root_adapter {

using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_dispatcher::ActorTasks;
using actor_task_owner::ActorTaskId;
using actor_task_owner::ActorTaskSlot;
using actor_task_owner::ActorTaskVisit;
using wander_near_location::RawPositionWords;
using wander_near_location::WanderNearPrivateState;

// One frame of the person's common mover for the visited task towards
// `target` (which it may update). Success is the mover's status (0 moving,
// 1 completed, 2 unresolved); a failure is the root's own error. The root's
// production lends its mover for the call.
template <class E>
class PersonCommonMover {
 public:
  virtual ~PersonCommonMover() = default;
  virtual std::expected<std::uint8_t, E> run(ActorTaskId task_id, ActorTaskSlot slot, WanderNearPrivateState& target,
                                             std::uint8_t mode) = 0;
};

// What a root's hooks read of an actor near the person: its id, type and
// kind words, the two words a guard candidate carries, its two runtime flag
// words (the state word's value and known mask: a reachable actor has bit
// 0x4000 known and clear), its raw position and its live byte (1 live).
struct PersonNearbyActor {
  std::uint32_t id = 0;
  std::uint32_t entity_type = 0;
  std::uint32_t kind_word = 0;
  std::array<std::uint32_t, 2> carried{};
  std::uint32_t flags_first = 0;
  std::uint32_t flags_second = 0;
  RawPositionWords position{};
  std::uint8_t live = 1;
  friend constexpr bool operator==(const PersonNearbyActor&, const PersonNearbyActor&) = default;
};

// What a root's hooks read of `e` as it stands in the store.
PersonNearbyActor person_nearby_actor(const entity::Entity& e);

// The first record of `actors` with `id`; null when none.
const PersonNearbyActor* find_nearby_actor(std::span<const PersonNearbyActor> actors, std::uint32_t id);

// The person's records a fleeing hand-off reads and rewrites, held by the
// adapter for the call.
struct PersonHandoffRecords {
  entity_collision_state::RetailStateWord collision{};
  entity_behavior::BehaviorContextHolder context;
  std::optional<entity::OrdinaryType9PendingInitialSelection> selected;
  bool selected_handed_over = false;
  bool actor_common_axis_held = true;
  entity_collision_state::RetailOptional<entity::SubAPropulsionRuntime> sub_a;
  const entity_collision_state::EntityTypeRuntimeMetadata* metadata = nullptr;
  std::optional<RunAwayAuthoredAudio> authored_audio;
  // Armed: the root's Run Away publication made earlier in the call.
  ordinary_type9_fleeing_handoff::RunAwayHandoffPublication* publication = nullptr;
};

// The person's actor common axis as the root holds it: bit 0 of the state
// set means allocated (1: by the candidate prefix); the two words are the
// person's context words it was made for.
struct PersonCommonAxis {
  std::uint32_t state = 0;
  std::array<std::uint32_t, 2> words{};
  bool allocated() const { return (state & 1u) != 0; }
  friend constexpr bool operator==(const PersonCommonAxis&, const PersonCommonAxis&) = default;
};

// The failure codes a root's candidate step gives for its three custody
// records (Sub-A, the selected component, the third record the root's mover
// needs), and the reasons of a failed prefix.
struct RootCandidateCodes {
  actor_task_dispatcher::CandidatePrefixReasons prefix{};
  std::uint8_t sub_a = 0;
  std::uint8_t selected = 0;
  std::uint8_t further = 0;
};
// Whichever root: the candidate record was accepted or emptied when taken
// (3), the search's preconditions failed (6), the search failed (9).
inline constexpr std::uint8_t ROOT_CANDIDATE_NOT_CONSUMABLE = 3;
inline constexpr std::uint8_t ROOT_CANDIDATE_PRECONDITION = 6;
inline constexpr std::uint8_t ROOT_CANDIDATE_SEARCH_FAILED = 9;

// The shared Candidate step's refusal `code` as root error `E`: a record no
// longer consumable is the root's Candidate lease kind `lease_changed`, a
// failed precondition or search the Candidate's own error (its task lease
// changed, its selection failed); any other code is the root's kind of that
// number.
template <class E>
E root_candidate_error(std::uint8_t code, typename E::Kind lease_changed) {
  using CandidateError = decltype(E{}.candidate.kind);
  switch (code) {
    case ROOT_CANDIDATE_NOT_CONSUMABLE: return E::of(lease_changed);
    case ROOT_CANDIDATE_PRECONDITION: return E::of_candidate(CandidateError::CandidateTaskLeaseChanged);
    case ROOT_CANDIDATE_SEARCH_FAILED: return E::of_candidate(CandidateError::CandidateSelection);
    default: return E::of(static_cast<typename E::Kind>(code));
  }
}

// What a root's candidate search leaves for its per-tick entry, which sets
// it to none before the dispatch and takes it after. An accepted candidate
// hands the person over inside the search: either its target initializer
// took the route to the candidate (`TargetRoute`: a Target Route in Primary,
// the candidate task retired) or it refused and the person fell back
// (`InitializerFallback`: every slot retired, the behaviour bit forced off).
// A search that accepts nobody, or fails, leaves none.
struct OrdinaryType9PendingCandidateRecord {
  enum class Kind : std::uint32_t { InitializerFallback = 6, TargetRoute = 9, None = 10 };
  Kind kind = Kind::None;
  std::uint32_t candidate = 0;
  // The hand-off's record as the hand-off wrote it (its route task id third
  // and its final speed last when the route was taken).
  std::array<std::uint32_t, 9> handoff{};
  bool is_none() const { return kind == Kind::None; }
  friend constexpr bool operator==(const OrdinaryType9PendingCandidateRecord&,
                                   const OrdinaryType9PendingCandidateRecord&) = default;
};
// The hand-off's status byte after a route was taken, and after a fallback.
inline constexpr std::uint8_t CANDIDATE_HANDOFF_ROUTE_TAKEN = 3;
inline constexpr std::uint8_t CANDIDATE_HANDOFF_FELL_BACK = 7;

// What the hand-off of the accepted `candidate` published, from its status byte.
inline OrdinaryType9PendingCandidateRecord pending_candidate_of(
    const guard_location_owner::acquisition::AttractAttentionHandoff& handoff, std::uint32_t candidate) {
  using Kind = OrdinaryType9PendingCandidateRecord::Kind;
  const std::uint8_t status = handoff.status_byte != nullptr ? *handoff.status_byte : 0;
  if (status != CANDIDATE_HANDOFF_ROUTE_TAKEN && status != CANDIDATE_HANDOFF_FELL_BACK) {
    qel_core::fatal_stop("an accepted candidate's hand-off publishes its route or its fallback");
  }
  OrdinaryType9PendingCandidateRecord pending;
  pending.kind = status == CANDIDATE_HANDOFF_ROUTE_TAKEN ? Kind::TargetRoute : Kind::InitializerFallback;
  pending.candidate = candidate;
  if (handoff.handoff_record != nullptr) pending.handoff = *handoff.handoff_record;
  return pending;
}

// What a root production's transition behind the gate answers: the root's
// deferred change, no change (in either of its two forms: both go on), or
// a failure.
template <class D, class E>
struct RootTransitionAnswer {
  enum class Kind : std::uint8_t { Deferred, NoTransition, NoTransitionKept, Failed };
  Kind kind = Kind::NoTransition;
  std::optional<D> deferred;
  std::optional<E> error;
};

// "internal error: entered unreachable code: <refusal> <family words>", the
// refusal naming the root ("selected Go To Job preflight rejects", "initial
// Attract graph rejects").
[[noreturn]] void selected_root_rejects(std::string_view refusal, ActorTaskRuntimeFamily family);

template <class Derived, class E, class D>
class SelectedRootRefusals {
 public:
  using AdapterError = E;
  using DeferredRootTransition = D;
  using Transition = actor_task_dispatcher::ActorTaskTransitionResult<D, E>;
  using Owner = ActorTasks;
  using Visit = ActorTaskVisit;
  using Prefix = actor_task_dispatcher::ActorTaskCallbackPrefix;

  // The families the root never runs.
  std::expected<actor_task_dispatcher::WanderMoverCompletion, E> ordinary_wander_callback(Owner&, Visit, Prefix&) {
    refuse(ActorTaskRuntimeFamily::OrdinaryType9Wander);
  }
  Transition ordinary_wander_transition(Owner&, const actor_task_dispatcher::OrdinaryType9WanderTransitionRequest&) {
    refuse(ActorTaskRuntimeFamily::OrdinaryType9Wander);
  }
  actor_task_dispatcher::AttractAttentionCandidateCallbackOutcome<E> attract_attention_callback(Owner&, Visit, Prefix&,
                                                                                               std::uint32_t) {
    refuse(ActorTaskRuntimeFamily::AttractAttentionCandidate);
  }
  Transition attract_attention_cue_transition(Owner&, const actor_task_dispatcher::AttractAttentionCueTransitionRequest&) {
    refuse(ActorTaskRuntimeFamily::AttractAttentionCue);
  }
  std::expected<actor_task_dispatcher::WanderNearTaggedResult, E> go_to_job_callback(Owner&, Visit, const Prefix&,
                                                                                    WanderNearPrivateState&) {
    refuse(ActorTaskRuntimeFamily::GoToJob);
  }
  Transition go_to_job_transition(Owner&, const actor_task_dispatcher::GoToJobTransitionRequest&) {
    refuse(ActorTaskRuntimeFamily::GoToJob);
  }
  std::expected<actor_task_dispatcher::ChaseTargetCallbackResult, E> chase_target_callback(Owner&, Visit,
                                                                                          const Prefix&,
                                                                                          WanderNearPrivateState&) {
    refuse(ActorTaskRuntimeFamily::ChaseTarget);
  }
  Transition chase_target_transition(Owner&, const actor_task_dispatcher::ActorTaskEndRequest&) {
    refuse(ActorTaskRuntimeFamily::ChaseTarget);
  }
  std::expected<std::optional<std::uint32_t>, E> follow_beacon_acquisition_callback(Owner&, Visit, const Prefix&) {
    refuse(ActorTaskRuntimeFamily::FollowBeaconAcquisition);
  }
  std::expected<actor_task_dispatcher::FollowBeaconsFollowingCallbackResult, E> follow_beacons_following_callback(
      Owner&, Visit, const Prefix&) {
    refuse(ActorTaskRuntimeFamily::FollowBeaconsFollowing);
  }
  Transition follow_beacons_following_transition(Owner&, const actor_task_dispatcher::ActorTaskEndRequest&) {
    refuse(ActorTaskRuntimeFamily::FollowBeaconsFollowing);
  }
  Transition follow_beacons_following_style_result(
      Owner&, const actor_task_dispatcher::FollowBeaconsFollowingStyleResultRequest&) {
    refuse(ActorTaskRuntimeFamily::FollowBeaconsFollowing);
  }
  std::expected<std::uint32_t, E> aim_and_fire_callback(Owner&, Visit, const Prefix&, const AimAndFirePrivateState&) {
    refuse(ActorTaskRuntimeFamily::AimAndFire);
  }
  Transition aim_and_fire_transition(Owner&, const actor_task_dispatcher::ActorTaskEndRequest&) {
    refuse(ActorTaskRuntimeFamily::AimAndFire);
  }
  // The dispatcher has drawn the step's word before it asks.
  actor_task_dispatcher::GuardLocationAcquisitionCallbackOutcome<E> guard_location_acquisition_callback(Owner&,
                                                                                                       Visit) {
    refuse(ActorTaskRuntimeFamily::GuardLocationAcquisition);
  }
  std::expected<actor_task_dispatcher::RunAwayCallbackSuccess, E> run_away_callback(
      Owner&, Visit, const Prefix&, const RunAwayTaskState&, const actor_task_dispatcher::ActorTaskCallbackTiming&) {
    refuse(ActorTaskRuntimeFamily::RunAway);
  }
  Transition run_away_transition(Owner&, const actor_task_dispatcher::RunAwayTransitionRequest&) {
    refuse(ActorTaskRuntimeFamily::RunAway);
  }
  Transition shared_retarget_transition(Owner&, const actor_task_dispatcher::SharedRetargetTransitionRequest&) {
    refuse(ActorTaskRuntimeFamily::SharedRetarget);
  }
  std::expected<std::uint8_t, E> defecate_morbex_wander_callback(Owner&, Visit) {
    refuse(ActorTaskRuntimeFamily::DefecateMorbexWander);
  }
  Transition defecate_morbex_wander_transition(Owner&, const actor_task_dispatcher::ActorTaskEndRequest&) {
    refuse(ActorTaskRuntimeFamily::DefecateMorbexWander);
  }
  actor_task_dispatcher::DefecateMorbexTerrainCallbackOutcome<E> defecate_morbex_terrain_callback(Owner&, Visit) {
    refuse(ActorTaskRuntimeFamily::DefecateMorbexTerrain);
  }
  Transition defecate_morbex_terrain_transition(Owner&, const actor_task_dispatcher::ActorTaskEndRequest&) {
    refuse(ActorTaskRuntimeFamily::DefecateMorbexTerrain);
  }
  std::expected<bool, E> common_dying_callback(Owner&, Visit) { refuse(ActorTaskRuntimeFamily::CommonDying); }
  Transition common_dying_transition(Owner&, const actor_task_dispatcher::ActorTaskEndRequest&) {
    refuse(ActorTaskRuntimeFamily::CommonDying);
  }

 private:
  [[noreturn]] void refuse(ActorTaskRuntimeFamily family) { static_cast<Derived&>(*this).refuse_family(family); }
};

// The services and the shared steps of the roots beside Wander.
// Where a Candidate's guard candidates come from when the pass leaves them
// to the search that reads them: a visit whose chance gate passed asks once.
class GuardCandidateSource {
 public:
  virtual ~GuardCandidateSource() = default;
  virtual std::span<const guard_location_owner::acquisition::GuardLocationEntityRef> guard_candidates() = 0;
};

// The guard candidates of the frame, one per entity the store held when the
// pass began, built only when a Candidate's search runs. The pass moves no
// one but the person, whose record is the one taken before its tasks ran: the
// list reads as one built before the pass.
class StoreGuardCandidates final : public GuardCandidateSource {
 public:
  StoreGuardCandidates(const entity::EntityManager& store, const entity::Entity& person,
                       const guard_location_owner::acquisition::GuardLocationEntityRef& own,
                       std::vector<guard_location_owner::acquisition::GuardLocationEntityRef>& list)
      : store_(store),
        count_(store.entities().size()),
        own_index_(static_cast<std::size_t>(&person - store.entities().data())),
        own_(own),
        list_(list) {}

  std::span<const guard_location_owner::acquisition::GuardLocationEntityRef> guard_candidates() override;

 private:
  const entity::EntityManager& store_;
  std::size_t count_;
  std::size_t own_index_;
  guard_location_owner::acquisition::GuardLocationEntityRef own_;
  std::vector<guard_location_owner::acquisition::GuardLocationEntityRef>& list_;
  bool built_ = false;
};

// Where a pass's search records come from when a step asks for them before
// the pass built them (a watch a root published inside the pass).
class SearchRecordSource {
 public:
  using Acquisition =
      std::expected<search_attack::TargetAcquisitionCallbackResult, search_attack::SearchAttackAcquisitionError>;
  virtual ~SearchRecordSource() = default;
  virtual std::span<const search_attack::SearchAttackCandidate> search_records() = 0;
  // A Target Acquisition step's search over the records, `searcher_id` the
  // searching person's; a source that can read the store in place may do so.
  virtual Acquisition search_target(std::uint32_t radius, std::uint32_t filter, std::uint32_t searcher_id) {
    return search_attack::evaluate_target_acquisition_over_list(radius, filter, searcher_id, search_records());
  }
};

template <class Derived, class E, class D>
class SelectedRootAdapter : public SelectedRootRefusals<Derived, E, D> {
 public:
  using Transition = actor_task_dispatcher::ActorTaskTransitionResult<D, E>;
  using Owner = ActorTasks;
  using Visit = ActorTaskVisit;
  using Prefix = actor_task_dispatcher::ActorTaskCallbackPrefix;

  // Lent for the call.
  qel_formats::world_random::WorldRandom* random = nullptr;
  PersonCommonMover<E>* mover = nullptr;
  RawPositionWords position{};
  std::uint32_t actor_id = 0;
  // The search records of the actors near the person, its own among them.
  std::span<const search_attack::SearchAttackCandidate> search_records;
  SearchRecordSource* search_source = nullptr;
  std::span<const PersonNearbyActor> actors;
  PersonHandoffRecords records{};
  PersonCommonAxis actor_common_axis{};
  std::uint32_t animation_state = 0;  // 2 or more: unavailable
  // The root's Attract Attention candidate record and the guard candidates
  // its search reads (the person's own record first).
  actor_task_dispatcher::OrdinaryType9AttractAttentionCandidateOwner* candidate_record = nullptr;
  guard_location_owner::acquisition::GuardLocationEntityRef own_guard_ref{};
  std::span<const guard_location_owner::acquisition::GuardLocationEntityRef> guard_candidates;
  GuardCandidateSource* guard_candidate_source = nullptr;  // none: `guard_candidates` as lent
  // The hand-off an accepted candidate makes (none: the search only names
  // whom it found), and what it left for the per-tick entry.
  guard_location_owner::acquisition::AttractAttentionHandoff* candidate_handoff = nullptr;
  OrdinaryType9PendingCandidateRecord pending_candidate{};

  qel_formats::world_random::WorldRandom& world_random() { return *random; }
  // One step of the world generator.
  std::uint32_t next_random_word() { return random->next(); }
  RawPositionWords current_raw_position() const { return position; }
  std::uint32_t controlled_actor_id() const { return actor_id; }
  std::span<const search_attack::SearchAttackCandidate> search_snapshot() {
    if (search_records.empty() && search_source != nullptr) search_records = search_source->search_records();
    return search_records;
  }
  SearchRecordSource::Acquisition search_target(std::uint32_t radius, std::uint32_t filter) {
    if (search_records.empty() && search_source != nullptr) return search_source->search_target(radius, filter, actor_id);
    return search_attack::evaluate_target_acquisition_over_list(radius, filter, actor_id, search_records);
  }
  std::expected<std::uint8_t, E> run_common_mover(ActorTaskId task_id, ActorTaskSlot slot,
                                                  WanderNearPrivateState& target, std::uint8_t mode) {
    return mover->run(task_id, slot, target, mode);
  }

  // Bit 0x1000 of the person's state word in front of a root transition:
  // unknown, the end fails with `unresolved`; set, the end is withheld (the
  // visit goes on, the task stays); open, none (the transition runs).
  std::optional<Transition> closed_root_transition_gate(const E& unresolved) const {
    switch (selected_wander_served_hooks::root_transition_gate(records.collision)) {
      case selected_wander_served_hooks::WanderRootTransitionGate::Unresolved:
        return Transition::failed(unresolved);
      case selected_wander_served_hooks::WanderRootTransitionGate::Withheld:
        return Transition::continue_visit();
      case selected_wander_served_hooks::WanderRootTransitionGate::Open:
        break;
    }
    return std::nullopt;
  }
  // The production's answer as the visit's: a failure without an error of its
  // own fails with `fallback`.
  static Transition from_answer(RootTransitionAnswer<D, E>&& answer, const E& fallback) {
    using Kind = typename RootTransitionAnswer<D, E>::Kind;
    switch (answer.kind) {
      case Kind::Deferred:
        return Transition::root_transition(std::move(*answer.deferred));
      case Kind::NoTransition:
      case Kind::NoTransitionKept:
        return Transition::continue_visit();
      case Kind::Failed:
        break;
    }
    return Transition::failed(answer.error.value_or(fallback));
  }

  // A found threat: the person flees at once (the root's form of the
  // hand-off), over the records the adapter holds or, with the person lent
  // for the call, over the person's own: once handed over, a lent person runs
  // its Run Away root's fleeing graph.
  search_attack::TargetAcquisitionCallbackResult hand_off(ordinary_type9_fleeing_handoff::FleeingHandoffRoot root,
                                                          Owner& owner, const search_attack::SearchAttackTarget& threat,
                                                          entity::Entity* person = nullptr) {
    if (person == nullptr) {
      return flee(root, owner, threat, records.collision, records.context, records.selected,
                  records.selected_handed_over, records.actor_common_axis_held, records.sub_a);
    }
    bool handed_over = false;
    auto accepted = flee(root, owner, threat, person->state_flags, person->behavior_context,
                         person->type9_pending_initial_selection, handed_over,
                         person->actor_common_axis.known_value() != nullptr, person->propulsion_runtime);
    if (handed_over) person->type9_selected_runtime_kind = entity::OrdinaryType9SelectedRuntimeKind::RunAwayFleeingPublished;
    return accepted;
  }

  // The root's Attract Attention candidate step after its draw `word`: the
  // shared prefix, the custody checks (the root's `codes`), then the
  // candidate record is taken into the search's custody (accepted while it
  // runs), the search's preconditions are checked and the guard-location
  // search runs. A failure there gives the record back as it was, so that
  // the next visit can search again; a search that accepts nothing gives it
  // back too, an accepted candidate keeps it accepted.
  actor_task_dispatcher::AttractAttentionCandidateCallbackOutcome<E> run_root_candidate(Owner& owner, Visit visit,
                                                                                       Prefix& prefix,
                                                                                       std::uint32_t word,
                                                                                       const RootCandidateCodes& codes) {
    namespace acq = guard_location_owner::acquisition;
    actor_task_dispatcher::AttractAttentionCandidateCallbackOutcome<E> out;
    auto* record = candidate_record;
    // An override may be written unless the candidate prefix holds the
    // person's axis (state 1): that is the root's axis record's to say, not
    // the tag an earlier visit wrote into the candidate record.
    if (record != nullptr) {
      record->actor_common_axis =
          actor_common_axis.state == 1 ? std::optional(actor_common_axis.words[1]) : std::nullopt;
    }
    const auto begun = actor_task_dispatcher::run_attract_attention_candidate_prefix(
        record, visit, word, prefix.candidate_override, codes.prefix, prefix);
    if (!begun) {
      out.prefix_failure = begun.error();
      return out;
    }
    auto fail = [&](std::uint8_t code) {
      out.error = Derived::candidate_error(code);
      return out;
    };
    const auto* drive = records.sub_a.known_value();
    if (drive == nullptr || !*drive || (*drive)->phase >= entity::sub_a_phase::ABSENT) return fail(codes.sub_a);
    if (!records.selected) return fail(codes.selected);
    if (animation_state >= 2) return fail(codes.further);
    const std::uint8_t held = record->state;
    record->state = 3;
    if (held >= 2) return fail(ROOT_CANDIDATE_NOT_CONSUMABLE);
    record->state = 2;
    const auto* wrapper = owner.wrappers().find(visit.task_id);
    const bool preconditions =
        record->visit == visit && !actor_common_axis.allocated() &&
        actor_common_axis.words ==
            std::array<std::uint32_t, 2>{record->context_target_at_issuance, record->context_auxiliary_at_issuance} &&
        owner.task_in_slot(visit.slot) == std::optional(visit.task_id) && wrapper != nullptr && wrapper->flags.alive &&
        wrapper->flags.in_callback;
    if (!preconditions) {
      record->state = held;
      return fail(ROOT_CANDIDATE_PRECONDITION);
    }
    const auto acquisition = begun->acquisition();
    // A visit the chance gate turned away reads no candidate.
    std::span<const acq::GuardLocationEntityRef> candidates = guard_candidates;
    if (acquisition.acquire && guard_candidate_source != nullptr) {
      candidates = guard_candidate_source->guard_candidates();
    }
    const auto evaluated =
        acq::evaluate_guard_location_acquisition_callback(acquisition, own_guard_ref, candidates, candidate_handoff);
    if (!evaluated) {
      record->state = held;
      return fail(ROOT_CANDIDATE_SEARCH_FAILED);
    }
    if (evaluated->kind == acq::GuardLocationAcquisitionCallbackResult::Kind::TaggedCandidateAccepted) {
      out.value = 1;
      out.candidate = evaluated->candidate;
      out.singleton = evaluated->singleton;
      record_handoff(evaluated->candidate);
    } else {
      record->state = held;
    }
    return out;
  }

 private:
  search_attack::TargetAcquisitionCallbackResult flee(
      ordinary_type9_fleeing_handoff::FleeingHandoffRoot root, Owner& owner,
      const search_attack::SearchAttackTarget& threat, entity_collision_state::RetailStateWord collision,
      entity_behavior::BehaviorContextHolder& context,
      std::optional<entity::OrdinaryType9PendingInitialSelection>& selected, bool& handed_over, bool axis_held,
      entity_collision_state::RetailOptional<entity::SubAPropulsionRuntime>& sub_a) {
    ordinary_type9_fleeing_handoff::FleeingHandoffParts parts{
        .root = root,
        .collision = collision,
        .context = context,
        .selected = selected,
        .selected_handed_over = handed_over,
        .actor_common_axis_held = axis_held,
        .sub_a = sub_a,
        .metadata = records.metadata,
        .authored_audio = records.authored_audio,
        .publication = records.publication,
        .position = position,
        .random = *random};
    return ordinary_type9_fleeing_handoff::fleeing_handoff(parts, owner, threat);
  }
  void record_handoff(std::uint32_t candidate) {
    if (candidate_handoff != nullptr) pending_candidate = pending_candidate_of(*candidate_handoff, candidate);
  }
};

}  // namespace qel_game::selected_root_adapter
