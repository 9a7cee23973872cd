/*
 * Runs a person's frames while its behaviour is Run Away, from the scheduler gate to the outer
 * tail. A tick checks the owner's lease and stage, and a ready owner dispatches the person's tasks
 * once through an adapter, a mover and a root-transition object that share one pass. That pass
 * ends as a plain frame, as a newly published root or as a deferred transition whose plan, visits,
 * drive and frozen frame the owner keeps for a later call. Completed frames go through the basis
 * publication, which must precede the outer tail because the tail works from the published input.
 * The next tick settles a completed tail before it dispatches again, and a published Wander root
 * then moves to a Wander owner.
 */
#include "qel_game/families/ordinary_type9/ordinary_type9_run_away_production.hpp"

#include <utility>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/families/common/actor_task_dispatcher/entry.hpp"
#include "qel_game/families/ordinary_type9/intro2_type9.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_current_task.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_outer_tail.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_root_visit_lease.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_run_away_root_handoff.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_units.hpp"
#include "qel_game/families/ordinary_type9/selected_wander_served_hooks.hpp"
#include "qel_game/population/environment.hpp"

namespace qel_game::ordinary_type9_run_away_production {

namespace {

using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using ordinary_type9_wander_production::OrdinaryType9InitializerFallbackPublication;
using FallbackRoot = OrdinaryType9InitializerFallbackPublication::Root;
using ordinary_type9_wander_production::SelectedWanderAdapter;
using selected_run_away_adapter::OrdinaryType9RunAwayAdapterError;
using selected_run_away_adapter::OrdinaryType9RunAwayAdapterErrorKind;
using selected_run_away_adapter::OrdinaryType9RunAwayDeferredRootTransition;
using selected_run_away_adapter::RunAwayTransition;
using selected_run_away_adapter::SelectedRunAwayAdapter;
using Drop = OrdinaryType9WanderProductionDrop;
using Kind = Outcome::Kind;
using WanderOutcome = OrdinaryType9WanderProductionOutcome;
namespace wander_app = ordinary_type9_root_wander_application;
namespace ra_app = ordinary_type9_root_run_away_application;
namespace reselection = ordinary_type9_root_reselection;

constexpr std::uint32_t PERSON_TYPE = 9;
constexpr std::uint32_t WANDER_CLASS = 6;
constexpr std::uint32_t RUN_AWAY_CLASS = 10;
constexpr std::uint32_t RUN_AWAY_LIFETIME_MS = 2000;

// Gives null until the store has at least ten type rows: with nine rows the last index is 8, so
// row 9 does not exist. The pointer aims into the store's own list, so it is fetched again on each
// tick and cleared from any frame that is kept.
const entity::EntityTypeRuntimeMetadata* ra_metadata(const entity::EntityManager& store) {
  return store.type_metadata.size() > PERSON_TYPE ? &store.type_metadata[PERSON_TYPE] : nullptr;
}

// The live task of `slot` with its state, when it is of `family`.
const actor_task_dispatcher::ActorTaskRuntime* ra_slot_state(const entity::ActorTasks& tasks, ActorTaskSlot slot,
                                                             ActorTaskRuntimeFamily family) {
  const auto id = tasks.task_in_slot(slot);
  if (!id) return nullptr;
  const auto* wrapper = tasks.wrappers().find(*id);
  // Null covers several cases at once: an empty slot, an id without a wrapper, a task that is no
  // longer alive, one without state and one of another family. A caller that needs to know the
  // slot is empty has to ask `ra_slot_idle` instead.
  if (wrapper == nullptr || !wrapper->flags.alive || !wrapper->state || wrapper->state->family() != family) {
    return nullptr;
  }
  // The result points into the wrapper held by `tasks`, so it has to be read before the task graph
  // changes.
  return &*wrapper->state;
}

// A slot outside the graph holds nothing that still runs.
bool ra_slot_idle(const entity::ActorTasks& tasks, ActorTaskSlot slot) {
  const auto id = tasks.task_in_slot(slot);
  if (!id) return true;
  const auto* wrapper = tasks.wrappers().find(*id);
  // The alive flag plays no part here. A task that has ended but still carries its state keeps the
  // slot busy, so both this and `ra_slot_state` can turn down the same slot.
  return wrapper == nullptr || !wrapper->state;
}

bool ra_run_away_context(const entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>& context) {
  const auto* c = context.known_value();
  // Three layers have to be filled before the program can be compared: the value must be known,
  // the context must be present, and its descriptor must name a program. The comparison that
  // follows is by content, not by address, so an equal copy of the class 10 program also passes.
  if (c == nullptr || !*c || (**c).descriptor.program() == nullptr) return false;
  const entity_behavior::BehaviorProgram* run_away = entity_behavior::behavior_program(RUN_AWAY_CLASS);
  return run_away != nullptr && *(**c).descriptor.program() == *run_away;
}

// The person runs a Run Away graph: acquiring (its Shared Retarget walk in
// Primary, its Target Acquisition watch in Secondary) or fleeing (its Run
// Away task alone in Primary), under the selected components of that phase.
bool ra_runs_run_away_graph(const entity::Entity& person) {
  using RuntimeKind = entity::OrdinaryType9SelectedRuntimeKind;
  // The graph counts only for a person whose live word is exactly 1, that has its selection record
  // and that is no longer in birth custody. Any other nonzero live value fails too.
  if (person.live != 1 || !person.type9_pending_initial_selection || person.type9_birth_custody) return false;
  if (!ra_run_away_context(person.behavior_context)) return false;
  const entity::ActorTasks& tasks = person.actor_tasks;
  // The selected kind and the slots have to agree. A person marked acquiring needs both tasks
  // alive with the right families; a Primary walk without its Secondary watch fails, even though
  // the walk itself is sound.
  if (person.type9_selected_runtime_kind == RuntimeKind::RunAwayAcquiringPublished) {
    return ra_slot_state(tasks, ActorTaskSlot::Primary, ActorTaskRuntimeFamily::SharedRetarget) != nullptr &&
           ra_slot_state(tasks, ActorTaskSlot::Secondary, ActorTaskRuntimeFamily::TargetAcquisition) != nullptr &&
           ra_slot_idle(tasks, ActorTaskSlot::Tertiary);
  }
  if (person.type9_selected_runtime_kind == RuntimeKind::RunAwayFleeingPublished) {
    return ra_slot_state(tasks, ActorTaskSlot::Primary, ActorTaskRuntimeFamily::RunAway) != nullptr &&
           ra_slot_idle(tasks, ActorTaskSlot::Secondary) && ra_slot_idle(tasks, ActorTaskSlot::Tertiary);
  }
  // A person with no selected kind, or with a kind from another behaviour, ends here whatever
  // tasks its slots hold.
  return false;
}

// The owner's record of the tasks the person runs follows the person into
// its flight: once the Primary slot holds the flee task, the record names the
// fleeing visits. True while the record describes the person (an owner built
// from a first selection keeps none).
bool ra_synchronize_task_visits(OrdinaryType9RunAwayProductionOwner& owner, const entity::Entity& person) {
  // An owner without a record has nothing to bring up to date, so it reports success and the
  // assertion after a plain frame holds for it.
  if (!owner.authority) return true;
  // The synchronizing call takes the variant form of the record, so the record is moved out,
  // updated and moved back. The move back happens whether or not the call succeeded; otherwise the
  // owner would be left holding a moved-from record.
  ordinary_type9_current_task::OrdinaryType9ProductionAuthority authority{std::move(*owner.authority)};
  const bool holds = ordinary_type9_current_task::synchronize_run_away_task_visits(authority, person);
  owner.authority = std::move(std::get<ordinary_type9_current_task::Authority>(authority));
  return holds;
}

// The drop reason follows what the owner based its claim on: a published root or a task record
// gives the root mismatch, and an owner with neither gives the initial one.
Drop ra_authority_drop(const OrdinaryType9RunAwayProductionOwner& owner) {
  return owner.root_publication || owner.authority ? Drop::RootPublicationMismatch : Drop::InitialOwnerMismatch;
}

// The person is read again with the elapsed time and frame word of `before`, so a difference can
// come only from the person. An unresolved basis on either side counts as a change, even if the
// two values would compare equal.
bool ra_same_basis(const PostTaskBasisInput& before, const entity::Entity& person) {
  const PostTaskBasisInput now = ordinary_type9_wander_production::post_task_basis_input(
      person, before.callback_elapsed_micros, before.frame_word);
  return now.basis_unresolved == 0 && before.basis_unresolved == 0 && now.basis == before.basis;
}

// The authored cry the root requires of the person's type row: none when it
// holds, else the block (with the actual sound id and period of a mismatch).
std::optional<Outcome> ra_audio_block(std::uint32_t id, const entity::EntityTypeRuntimeMetadata& metadata) {
  // Unknown and wrong are kept apart. A missing sound, a missing period or a known but empty sound
  // reports Unresolved, as there are no numbers to show. Once both are there, the sound must equal
  // `PERSON_RUN_AWAY_SOUND` and the period must be 0; a period of 1 with the right sound is
  // already a mismatch.
  const auto* sound = metadata.run_away_sound_id.known_value();
  const auto* period = metadata.run_away_sound_period_raw.known_value();
  if (sound == nullptr || period == nullptr || !*sound) return Outcome::blocked(id, Block::AuthoredRunAwayAudioUnresolved);
  if (**sound != PERSON_RUN_AWAY_SOUND || *period != 0) {
    return Outcome::blocked(id, Block::AuthoredRunAwayAudioMismatch, **sound, *period);
  }
  return std::nullopt;
}

// The armed publication of a Run Away root applied through this production:
// a fleeing hand-off later in the pass proves it on the person and completes
// it with the fleeing graph it published.
class RaArmedPublication final : public ordinary_type9_fleeing_handoff::RunAwayHandoffPublication {
 public:
  // Both arguments are held by reference, so the publication must stay at its address and outlive
  // this object for as long as the adapter can reach it.
  RaArmedPublication(ra_app::OrdinaryType9RootRunAwayPublicationOwner& publication, const entity::Entity& person)
      : publication_(publication), person_(person) {}
  bool authenticates_acquiring_handoff_parts(const ordinary_type9_fleeing_handoff::FleeingHandoffParts&,
                                             const entity::ActorTasks& owner) const override {
    // The task graph is recognised by its address, so an equal copy of the person's tasks is
    // refused. The handed-in parts are not looked at; the proof rests on the publication and the
    // person as they stand now.
    return &owner == &person_.actor_tasks && publication_.authenticates_acquiring_handoff_parts(person_);
  }
  // All the fields move to the fleeing phase together.
  // `OrdinaryType9RunAwayRootPublication::authenticates` later compares this publication with the
  // person, and a mix of acquiring and fleeing values would no longer describe one graph.
  void complete(const ordinary_type9_fleeing_handoff::FleeingPublication& published) override {
    publication_.context = published.context;
    publication_.selected_components = published.selected;
    publication_.selected_kind = entity::OrdinaryType9SelectedRuntimeKind::RunAwayFleeingPublished;
    publication_.sub_a = published.sub_a;
    // The graph changes from a pair of tasks to a single one. From here on the publication is
    // checked against one slot; with the old pair it would still look for the watch task that the
    // hand-off ended.
    publication_.graph = ra_app::RunAwayFleeingGraph{
        {{published.slot, published.task_id}, actor_task_dispatcher::ActorTaskRuntime::make<ActorTaskRuntimeFamily::RunAway>(published.task)}};
  }

 private:
  ra_app::OrdinaryType9RootRunAwayPublicationOwner& publication_;
  const entity::Entity& person_;
};

// One frame of the people's mover for a Run Away task, as every person's
// production runs it; the adapter's copies of the person's records follow
// what the frame wrote.
class RaMover final : public selected_root_adapter::PersonCommonMover<OrdinaryType9RunAwayAdapterError> {
 public:
  // The mover lends no state of its own: it joins the frame that moves the person to the adapter
  // that runs the flee task, and all three refer to the same person.
  RaMover(SelectedWanderAdapter& frame, SelectedRunAwayAdapter& adapter, entity::Entity& person)
      : frame_(frame), adapter_(adapter), person_(person) {}

  std::expected<std::uint8_t, OrdinaryType9RunAwayAdapterError> run(actor_task_owner::ActorTaskId task_id,
                                                                    ActorTaskSlot slot,
                                                                    wander_near_location::WanderNearPrivateState& target,
                                                                    std::uint8_t mode) override {
    auto moved = frame_.run_common_mover(task_id, slot, target, mode);
    // The copies are refreshed before the error is looked at, because a frame that fails partway
    // may already have written to the person. Without this, a hand-off later in the pass would
    // work from the selection and drive as they were before the move.
    adapter_.records.selected = person_.type9_pending_initial_selection;
    adapter_.records.sub_a = person_.propulsion_runtime;
    if (!moved) {
      // The mover's own error kind survives as a plain number, so the block reported at the end
      // can still tell which mover failure it was.
      return std::unexpected(OrdinaryType9RunAwayAdapterError{OrdinaryType9RunAwayAdapterErrorKind::CommonMover,
                                                              static_cast<std::uint32_t>(moved.error().kind)});
    }
    return *moved;
  }

 private:
  SelectedWanderAdapter& frame_;
  SelectedRunAwayAdapter& adapter_;
  entity::Entity& person_;
};

// The Run Away root's own transition: the checks that the ended task's
// request still describes the person, the reselection, and Wander or Run
// Away applied in the pass; every other outcome defers with its block.
class RaRootTransitions final : public selected_run_away_adapter::OrdinaryType9RunAwayRootTransitions {
 public:
  RaRootTransitions(entity::Entity& person, SelectedWanderAdapter& frame, SelectedRunAwayAdapter& adapter,
                    qel_formats::world_random::WorldRandom& random)
      : person_(person), frame_(frame), adapter_(adapter), random_(random) {}

  // Called from inside the dispatcher when a task asks for a new root. The checks run from cheap
  // to costly and none of them writes to the person, so each early exit leaves the running root in
  // place. Random numbers are drawn only from the reselection onward.
  RunAwayTransition apply_root_transition(entity::ActorTasks& owner,
                                          const selected_run_away_adapter::OrdinaryType9RunAwayRootTransitionRequest&
                                              request) override {
    const SelectedWanderAdapter::Pass& pass = frame_.pass();
    // 2. The recorded visits still stand, each task alive and outside its callback.
    if (!visits_hold(owner)) return deferred(request, Block::RootTransitionRequestChanged);
    // 3. The request still describes the person's live Run Away root.
    const bool optional_runtimes = pass.root_facts.pending_initial_selection_present ||
                                   pass.root_facts.death_component_present;
    // The address test comes first: the request has to concern this very person's task graph. The
    // optional-runtime flag is taken from the facts gathered before the pass, not read anew from
    // the person.
    if (&owner != &person_.actor_tasks ||
        !authenticates_root_transition_parts(person_.id, optional_runtimes, owner,
                                             person_.type9_pending_initial_selection,
                                             person_.type9_selected_runtime_kind, person_.behavior_context, request)) {
      return deferred(request, Block::RootTransitionRequestChanged);
    }
    // 4. The active model.
    if (!pass.root_facts.active_model) return deferred(request, Block::ActiveModelUnavailable);
    if (pass.metadata == nullptr) return deferred(request, Block::RootTransitionRequestChanged);
    // 5 and 6. The reselection over the frame's candidates.
    std::uint64_t draws = 0;
    // The applied roots drop the plan's list; a plan kept for later gets it back.
    // The nearby scans read the store in place when the frame's list would
    // be the store itself; the list is built only for a plan kept for later.
    auto plan = [&] {
      // Two ways to the same kind of plan. When the frame's list would just mirror the store, the
      // scans read the store directly and no list is built; otherwise the plan is made from the
      // frame's snapshots. `draws` is counted in both, since the error path below depends on it.
      if (const auto in_store = frame_.candidates_in_store()) {
        return reselection::plan_ordinary_type9_root_reselection_in_store(
            {in_store->own_record, person_.behavior_context, *pass.metadata, {}, pass.root_facts.active_model},
            {random_, draws}, *in_store);
      }
      const std::span<const intro2_type9::Candidate> candidates = frame_.candidate_snapshots();
      return reselection::plan_ordinary_type9_root_reselection_without_list(
          {own_record(candidates), person_.behavior_context, *pass.metadata, candidates, pass.root_facts.active_model},
          {random_, draws});
    }();
    if (!plan) {
      // The last argument decides whether the request may be tried again. A failure with 0 draws
      // left the random sequence untouched, so a later attempt starts from the same point. After
      // even one draw a repeat would continue from a different point, so the transition is marked
      // as not resumable.
      return deferred(request, Block::RootReselection, static_cast<std::uint32_t>(plan.error().code), std::nullopt,
                      draws == 0);
    }
    // 7. The class of the chosen program.
    const std::uint8_t class_id = detail::selected_class(*plan);
    // Classes 6 and 10 are applied within this pass. Any other class travels out with its plan, so
    // that the owner can act on the choice already drawn instead of drawing a second time.
    if (class_id == WANDER_CLASS) return apply_wander(request, std::move(*plan));
    if (class_id == RUN_AWAY_CLASS) return apply_run_away(request, std::move(*plan));
    return deferred(request, Block::UnsupportedRootSelection, class_id, std::move(*plan));
  }

  // What the pass's transitions left: the applied root's publication and
  // outcome, or the deferred transition's plan and frozen frame.
  std::optional<OrdinaryType9RunAwayRootPublication> publication;
  // Has meaning only when `publication` is set; `run_pass` copies the two out together.
  Outcome applied;
  std::optional<OrdinaryType9RunAwayRetainedPlan> deferred_plan;
  std::optional<OrdinaryType9RunAwayDispatcherContinuation> continuation;
  // Filled by `run_pass` before the dispatcher starts, one entry for each slot that holds a task.
  // `visits_hold` compares the live graph with it, and a deferred transition carries it along.
  std::array<std::optional<actor_task_owner::ActorTaskVisit>, 3> visits{};
  // The adapter keeps a raw pointer to this object once a Run Away root is applied, so it lives
  // here, beside the publication it refers to, until the pass ends.
  std::optional<RaArmedPublication> armed;

 private:
  // The person's own record as the frame's list holds it (taken when the
  // pass began); its current record when the list lacks it.
  intro2_type9::Candidate own_record(std::span<const intro2_type9::Candidate> candidates) const {
    for (const intro2_type9::Candidate& c : candidates) {
      if (c.id == person_.id) return c;
    }
    return intro2_type9::candidate(person_);
  }

  // Compares all the slots, not just the one that asked. A slot has to be empty in both records or
  // hold the same task id in both: a task that appeared, vanished or was replaced since the pass
  // began makes the request stale.
  bool visits_hold(const entity::ActorTasks& owner) const {
    for (const ActorTaskSlot slot : actor_task_owner::ACTOR_TASK_SLOTS) {
      const auto& recorded = visits[static_cast<std::size_t>(slot)];
      const auto id = owner.task_in_slot(slot);
      if (recorded.has_value() != id.has_value() || (recorded && recorded->task_id != *id)) return false;
      if (!id) continue;
      const auto* wrapper = owner.wrappers().find(*id);
      // A task still inside its callback cannot be replaced yet, so it fails the check just as a
      // dead one does.
      if (wrapper == nullptr || !wrapper->flags.alive || wrapper->flags.in_callback) return false;
    }
    return true;
  }

  // Gathers what a later call needs in order to take up the transition without the pass: the
  // request, the visits, a copy of the drive and the frozen frame. `block` and `detail` go out as
  // plain numbers and `ra_dispatch` turns the block back into its enum.
  RunAwayTransition deferred(const selected_run_away_adapter::OrdinaryType9RunAwayRootTransitionRequest& request,
                             Block block, std::uint32_t detail = 0,
                             std::optional<reselection::OrdinaryType9RootReselectionPlan> plan = std::nullopt,
                             bool resumable = true) {
    OrdinaryType9RunAwayDeferredRootTransition d;
    d.request = request;
    d.block = static_cast<std::uint32_t>(block);
    d.detail = detail;
    d.visits = visits;
    // The drive is copied only if it is known and present. The continuation refuses a retained
    // plan that has no drive beside it, so a plan kept without one cannot be applied.
    if (const auto* drive = person_.propulsion_runtime.known_value(); drive != nullptr && *drive) {
      d.predecessor_sub_a = **drive;
    }
    d.resumable = resumable;
    // An earlier plan must not survive next to a new request, so the slot is cleared even when
    // this deferral brings no plan.
    deferred_plan.reset();
    if (plan) {
      // The plan was made without its candidate list to spare the copy. Here it is going to
      // outlive the frame, so the list is attached while the frame can still supply it.
      reselection::attach_queried_candidates(*plan, frame_.candidate_snapshots());
      deferred_plan = OrdinaryType9RunAwayRetainedPlan{std::move(*plan)};
    }
    continuation = freeze();
    return RunAwayTransition::root_transition(std::move(d));
  }

  // Everything here is copied by value, since the adapter and its lists are gone or reused by the
  // time the transition is taken up.
  OrdinaryType9RunAwayDispatcherContinuation freeze() {
    OrdinaryType9RunAwayDispatcherContinuation c;
    c.facts = frame_.pass().root_facts;
    const std::span<const intro2_type9::Candidate> candidates = frame_.candidate_snapshots();
    c.snapshots.assign(candidates.begin(), candidates.end());
    c.own = own_record(candidates);
    if (const auto* animation = person_.actor_animation_runtime.known_value(); animation != nullptr && *animation) {
      c.animation = **animation;
    }
    c.selected_leading_word = person_.type9_pending_initial_selection ? 0u : 1u;
    // The tag is set to 0 only together with the two words. The continuation skips its axis
    // comparison for tag 1 and otherwise expects the person's axis to match these words exactly.
    if (const auto* axis = person_.actor_common_axis.known_value()) {
      c.axis_tag = 0;
      c.axis_words = {static_cast<std::uint32_t>(axis->strict_axis_limit_raw), axis->raw_word_at_0x04};
    }
    c.pass = frame_.pass();
    // Both are tied to the store's type row as it is now. They are emptied here and filled in
    // again from the current row when the pass is resumed, so a kept frame holds no pointer into a
    // list that may have changed.
    c.pass.metadata = nullptr;
    c.pass.topology.reset();
    // The same id goes into all three places, and `authenticates` requires all three to match the
    // owner's person.
    c.entity_ids = {person_.id, person_.id, person_.id};
    c.callback_elapsed_micros = c.pass.credited_micros;
    // Taken from the pass copied just above, so these words and `c.pass` describe the same frame.
    c.frame_word = c.pass.mover_frame_words[0];
    c.fresh_callback = c.pass.fresh_callback ? 1u : 0u;
    return c;
  }

  // The plan is consumed by the attempt. If it fails, the error hands the plan back, and it goes
  // into the deferral, so the choice that was drawn is not lost.
  RunAwayTransition apply_wander(const selected_run_away_adapter::OrdinaryType9RunAwayRootTransitionRequest& request,
                                 reselection::OrdinaryType9RootReselectionPlan plan) {
    const SelectedWanderAdapter::Pass& pass = frame_.pass();
    auto applied = wander_app::apply_ordinary_type9_root_wander_parts(
        pass.root_facts, *pass.metadata, std::move(plan), wander_app::task_visits_of(person_.actor_tasks),
        wander_app::OrdinaryType9RootWanderPredecessorParts::of(person_), wander_app::grants_every_allocation, random_);
    if (!applied) {
      return deferred(request, Block::RootWanderPreflight, static_cast<std::uint32_t>(applied.error().error.kind),
                      std::move(applied.error().plan));
    }
    // Applying Wander can succeed in two forms: a full root, or a fallback when its initializer
    // fails. Both change the person and both leave a publication behind, but only the first has a
    // drawn speed and sample to report.
    if (auto* published = std::get_if<wander_app::OrdinaryType9RootWanderPublished>(&*applied)) {
      publication = OrdinaryType9RunAwayRootPublication{published->owner};
      // The local `applied` hides the member of the same name, so the outcome is written through
      // `this->`.
      this->applied = Outcome::of(Kind::RootWanderPublished, person_.id);
      this->applied.constructor_speed_raw = published->evidence.sub_a_target_speed_raw;
      this->applied.constructor_sample = published->evidence.random_sample_low16;
    } else {
      publication = OrdinaryType9RunAwayRootPublication{OrdinaryType9InitializerFallbackPublication::of(person_, FallbackRoot::Wander)};
      this->applied = Outcome::of(Kind::RootInitializerFallbackPublished, person_.id);
      this->applied.failure_entry = std::get<wander_app::OrdinaryType9WanderInitializerFailure>(*applied).entry;
    }
    // A Run Away publication may still be armed from a root applied before the pass. Wander has
    // now replaced that root, so the pointer is cleared and no hand-off can complete the old one.
    adapter_.records.publication = nullptr;
    return RunAwayTransition::continue_visit();
  }

  RunAwayTransition apply_run_away(const selected_run_away_adapter::OrdinaryType9RunAwayRootTransitionRequest& request,
                                   reselection::OrdinaryType9RootReselectionPlan plan) {
    const SelectedWanderAdapter::Pass& pass = frame_.pass();
    const auto* drive = person_.propulsion_runtime.known_value();
    const auto* axis = person_.actor_common_axis.known_value();
    // The new root is built from the drive and axis of the old one, so both have to be there. This
    // is a deferral of our own rather than an error from the apply call, hence the detail 0; the
    // plan is kept.
    if (drive == nullptr || !*drive || axis == nullptr) {
      return deferred(request, Block::RootRunAwayPreflight, 0, std::move(plan));
    }
    // Copied by value, so the expected drive keeps its reading from before the change even if the
    // person's own is overwritten while the root is applied.
    const entity::SubAPropulsionRuntime expected_sub_a = **drive;
    const ra_app::OrdinaryType9RunAwayPredecessor predecessor{wander_app::OrdinaryType9RootPredecessorKind::RunAway,
                                                              *axis};
    auto applied = ra_app::apply_ordinary_type9_root_run_away_from_predecessor_parts(
        pass.root_facts, *pass.metadata, std::move(plan), wander_app::task_visits_of(person_.actor_tasks),
        expected_sub_a, predecessor, ra_app::OrdinaryType9RootRunAwayPredecessorParts::of(person_), random_);
    if (!applied) {
      return deferred(request, Block::RootRunAwayPreflight, static_cast<std::uint32_t>(applied.error().error.kind),
                      std::move(applied.error().plan));
    }
    if (auto* published = std::get_if<ra_app::OrdinaryType9RootRunAwayPublished>(&*applied)) {
      publication = OrdinaryType9RunAwayRootPublication{published->owner};
      this->applied = Outcome::of(Kind::RootRunAwayPublished, person_.id);
      // The speed is reported only when the first phase left construction evidence; without it the
      // outcome keeps its default.
      if (published->constructors_by_phase[0]) {
        this->applied.constructor_speed_raw = published->constructors_by_phase[0]->sub_a_target_speed_raw;
      }
      // The fleeing hand-off later in the pass proves and completes it.
      armed.emplace(std::get<ra_app::OrdinaryType9RootRunAwayPublicationOwner>(publication->root), person_);
      // Armed after `publication` has been set, because the armed object refers to the owner
      // stored inside it. A fleeing hand-off later in this pass updates that stored owner in
      // place.
      adapter_.records.publication = &*armed;
    } else {
      // The fallback path expects that no axis copy is allocated in the adapter. If one is, the
      // state cannot be explained and the program stops rather than publish it.
      if (adapter_.actor_common_axis.allocated()) {
        qel_core::fatal_stop("internal error: entered unreachable code: B6C0 fallback retains the copied actor common axis");
      }
      publication = OrdinaryType9RunAwayRootPublication{
          OrdinaryType9RunAwayInitializerFallbackPublication{OrdinaryType9InitializerFallbackPublication::of(person_, FallbackRoot::RunAway)}};
      this->applied = Outcome::of(Kind::RootRunAwayInitializerFallbackPublished, person_.id);
      adapter_.records.publication = nullptr;
    }
    return RunAwayTransition::continue_visit();
  }

  entity::Entity& person_;
  SelectedWanderAdapter& frame_;
  SelectedRunAwayAdapter& adapter_;
  qel_formats::world_random::WorldRandom& random_;
};

// One set of lists serves every person's pass.
ordinary_type9_wander_production::OrdinaryType9WanderFrameLists& ra_frame_lists() {
  // Each thread keeps its own lists between calls, which spares building them again for each
  // person. Passes on one thread share them, so one pass must be finished before the next begins.
  static thread_local ordinary_type9_wander_production::OrdinaryType9WanderFrameLists lists;
  return lists;
}

// The frame's outer tail once its basis is published: it commits the
// person's motion, plays its surface and may begin its standard death. The
// outcome decided with the basis is reported once the tail completes; a tail
// that cannot start or must wait reports its block, the owner keeps the
// published frame and the tail starts again on the next tick.
OrdinaryType9RunAwayOwnerTick ra_finish_outer_tail(OrdinaryType9RunAwayProductionOwner&& owner,
                                                   entity::EntityManager& store, const SchedulerFrameContext& frame) {
  namespace ot = ordinary_type9_outer_tail;
  // The id is read first because the owner is moved away on most of the paths below, while the
  // drops and the ended tick still need it.
  const std::uint32_t id = owner.entity_id;
  if (store.find_entity(id) == nullptr) return detail::drop(id, Drop::EntityUnavailable);
  if (owner.stage.value != Stage::OuterTail) {
    qel_core::fatal_stop("internal error: entered unreachable code: F70 publishes a post-task tail state");
  }
  // Elapsed time and frame word come from the published frame, not from this tick. If the tail
  // waits and is resumed three ticks later, it still finishes the frame it belongs to, while
  // `frame` supplies just the cache and the effects.
  const ot::OuterTailRun run = ot::run_frame_outer_tail(
      store, owner.frame_token, id, owner.waiting_tail, owner.next_transaction_id, frame.cache, frame.fx,
      owner.post_task_basis_input.callback_elapsed_micros, owner.post_task_basis_input.frame_word);
  if (const auto dropped = ot::outer_tail_drop<Drop>(run)) return detail::drop(id, *dropped);
  // The person's surface ended in an explosion, so there is no owner to give back. The tick
  // carries the class 14 result instead, and the outcome held for the frame is not reported.
  if (run.kind == ot::OuterTailRun::Kind::Exploding) {
    OrdinaryType9RunAwayOwnerTick ended{std::nullopt, std::nullopt, std::nullopt,
                                        Outcome::of(Kind::SurfaceLifecycleClass14Published, id), id};
    ended.class14 = run.class14;
    return ended;
  }
  // The owner goes back with its stage still at the outer tail and its outcome still held, which
  // is what the next tick needs to resume or restart the tail.
  if (run.kind != ot::OuterTailRun::Kind::Completed) {
    return detail::block(std::move(owner), ot::outer_tail_block<Block>(run), run.detail);
  }
  if (!owner.retained_outcome) qel_core::fatal_stop("F70 retains the exact branch success until outer completion");
  owner.observe_outer_tail(run.observation);
  // Moved out and then cleared, so the frame's outcome is reported once. The clearing also matters
  // to `owner_at_rest`, which refuses an owner that still holds an outcome.
  Outcome outcome = std::move(*owner.retained_outcome);
  owner.retained_outcome.reset();
  return detail::keep(std::move(owner), std::move(outcome));
}

// A Wander root published through this owner goes on under a Wander owner
// once its frame has completed: that owner settles the frame and runs the
// person's next frames, and its outcome is this tick's continuation.
OrdinaryType9RunAwayOwnerTick ra_hand_to_wander(OrdinaryType9RunAwayProductionOwner owner,
                                                const OrdinaryType9TailObservation& seen,
                                                entity::EntityManager& store, const SchedulerFrameContext& frame,
                                                qel_formats::world_random::WorldRandom& random,
                                                const WanderRootOutlets& outlets) {
  using WanderState = ordinary_type9_wander_production::OrdinaryType9WanderProductionState;
  OrdinaryType9WanderProductionOwner next;
  // Copies just the base part that both kinds of owner share. The Run Away stage, plan and visits
  // stay behind and end with this owner.
  static_cast<OrdinaryType9ProductionOwner&>(next) = static_cast<const OrdinaryType9ProductionOwner&>(owner);
  // The frame that published the root has completed its tail.
  next.observe_outer_tail(seen);
  // The Wander owner starts as if it had published this basis itself, so its first step is to
  // settle that frame; the input must be the one the tail has just used.
  next.state = {WanderState::Kind::PostBasisTailPending, owner.post_task_basis_input};
  const auto& root = owner.root_publication->root;
  // The caller comes here only after `is_wander()`, so what is left beside a full Wander root is
  // the common fallback. `std::get` would throw for any other alternative.
  if (const auto* wander = std::get_if<wander_app::OrdinaryType9RootWanderPublicationOwner>(&root)) {
    next.root_publication = ordinary_type9_wander_production::OrdinaryType9WanderRootPublication{*wander};
  } else {
    next.root_publication = ordinary_type9_wander_production::OrdinaryType9WanderRootPublication{
        std::get<OrdinaryType9InitializerFallbackPublication>(root)};
  }
  // The transaction counter goes along too, so the Wander owner continues the numbering instead of
  // starting again.
  next.next_transaction_id = owner.next_transaction_id;
  const std::uint32_t id = owner.entity_id;
  // Runs in the same tick, so the person does not lose a frame to the change of owner.
  auto ticked = ordinary_type9_wander_production::tick_ordinary_type9_wander_owner_with_random_and_all_allocators(
      std::move(next), store, frame, random, outlets);
  // The Run Away owner's place stays empty and the Wander owner, or its successor, takes over. The
  // inner outcome is wrapped as a continuation so that the caller can see it came from this
  // hand-over.
  return {std::nullopt, std::move(ticked.owner), std::move(ticked.successor), Outcome::root_continuation(id, ticked.outcome),
          id, ticked.class14};
}

// The main frame (the stage is Acquiring or Fleeing ready).
// `authority_kept`: the owner's authority check passed earlier in this tick
// and nothing since wrote what it reads.
OrdinaryType9RunAwayOwnerTick ra_dispatch(OrdinaryType9RunAwayProductionOwner&& owner, entity::EntityManager& store,
                                          const SchedulerFrameContext& frame,
                                          qel_formats::world_random::WorldRandom& random,
                                          const WanderRootOutlets& outlets, bool authority_kept) {
  const std::uint32_t id = owner.entity_id;
  const entity::EntityTypeRuntimeMetadata* metadata = ra_metadata(store);
  // The type row, the topology and the terrain are checked ahead of the scheduler gate. A block
  // here therefore costs the person no scheduled time, and the owner keeps its ready stage for
  // another try.
  if (metadata == nullptr) return detail::block(std::move(owner), Block::RuntimeMetadataUnavailable);
  auto topology = common_mover::actor_abdi::ActorAbdiTopology::from_metadata(PERSON_TYPE, *metadata);
  if (!topology) return detail::block(std::move(owner), Block::RuntimeTopologyUnavailable);
  if (frame.terrain == nullptr) return detail::block(std::move(owner), Block::CurrentTerrainUnavailable);

  entity::Entity* person = store.find_entity(id);
  if (person == nullptr) return detail::drop(id, Drop::EntityUnavailable);
  // The check is skipped when the tick has just made it. The lambda delays the work, so a kept
  // answer need not compute it.
  if (!ordinary_type9_wander_production::kept_authority_check(
          authority_kept, [&] { return post_task_owner_authority_authenticates(owner, *person); })) {
    return detail::drop(id, ra_authority_drop(owner));
  }

  bool park = false;
  auto gate = ordinary_type9_wander_production::run_person_scheduler_gate(id, *person, frame.elapsed_micros, random,
                                                                         park);
  // The flag is acted on before the gate's own result is read, so that an early return below
  // carries the parked stage with it.
  if (park) owner.stage = {Stage::CallbackFailure, std::nullopt};
  if (!gate) {
    // Waiting is the ordinary case of a person whose turn has not come. It is returned as an
    // outcome of its own, not as a block, and the person's tasks are not run.
    if (gate.error().kind == WanderOutcome::Kind::SchedulerWaiting) {
      return detail::keep(std::move(owner), Outcome::of(Kind::SchedulerWaiting, id));
    }
    return detail::block(std::move(owner), ordinary_type9_wander_production::person_gate_block<Block>(gate.error().block));
  }
  if (!person->body_basis) return detail::block(std::move(owner), Block::PhysicalBodyBasisUnavailable);
  if (!metadata->initializer) qel_core::fatal_stop("fresh Type-9 metadata authenticated an initializer");
  if (auto audio = ra_audio_block(id, *metadata)) return detail::keep(std::move(owner), std::move(*audio));
  if (!person->type9_pending_initial_selection) {
    return detail::block(std::move(owner), Block::SelectedComponentRuntimeUnavailable);
  }
  const auto* drive = person->propulsion_runtime.known_value();
  // The drive is tested in two steps. Missing, or at a phase of `ABSENT` or beyond, there is no
  // runtime to use; present but not yet constructed, or without a known target speed, it is
  // reported as an unresolved speed.
  if (drive == nullptr || !*drive || (**drive).phase >= entity::sub_a_phase::ABSENT) {
    return detail::block(std::move(owner), Block::SubARuntimeUnavailable);
  }
  if ((**drive).phase != entity::sub_a_phase::CONSTRUCTED || (**drive).target_speed_raw.known_value() == nullptr) {
    return detail::block(std::move(owner), Block::SubATargetSpeedUnresolved);
  }
  if (person->behavior_context.known_value() == nullptr || !*person->behavior_context.known_value()) {
    return detail::block(std::move(owner), Block::BehaviorContextUnavailable);
  }

  // Taken before any task runs. After the pass the person's basis has to be the same still, since
  // publishing a new one is the job of the step that follows the tasks.
  const PostTaskBasisInput before =
      ordinary_type9_wander_production::post_task_basis_input(*person, gate->credited_micros, frame.mover_frame_words[0]);
  const std::array<std::uint16_t, 3> raw = {ordinary_type9_units::raw_coordinate_word(person->position[0]),
                                            ordinary_type9_units::raw_coordinate_word(person->position[1]),
                                            ordinary_type9_units::raw_coordinate_word(person->position[2])};
  // The coordinate words are unsigned and are stored here as signed with the same bits: 0x0005
  // stays 5 and 0xFFFF becomes -1. The facts are read now, so a transition late in the pass still
  // judges the person as it was at the start.
  SelectedWanderAdapter::Pass pass{.entity_id = id,
                                   .credited_micros = gate->credited_micros,
                                   .fresh_callback = gate->fresh_callback,
                                   .mover_frame_words = frame.mover_frame_words,
                                   .root_facts = wander_app::OrdinaryType9RootWanderEntityFacts::from_entity(*person),
                                   .position_raw = {static_cast<std::int16_t>(raw[0]), static_cast<std::int16_t>(raw[1]),
                                                    static_cast<std::int16_t>(raw[2])},
                                   .metadata = metadata,
                                   .topology = std::move(*topology)};
  // An ordinary frame begins at the Primary slot and has no root applied beforehand, hence the
  // empty preset.
  detail::RunAwayPass ran = detail::run_pass(store, *person, std::move(pass), frame.terrain, random,
                                             owner.next_transaction_id, ActorTaskSlot::Primary, std::nullopt);

  // Resolving the frame.
  person = store.find_entity(id);
  // The person is looked up again after the pass rather than trusting the earlier pointer, because
  // the tasks ran with access to the store.
  if (person == nullptr) return detail::drop(id, Drop::EntityUnavailable);
  if (!ra_same_basis(before, *person)) return detail::drop(id, Drop::PostTaskFrameMismatch);
  // Read a second time so that it reflects what the pass wrote to the person. The check just above
  // has already shown that the basis itself did not move.
  const PostTaskBasisInput input =
      ordinary_type9_wander_production::post_task_basis_input(*person, gate->credited_micros, frame.mover_frame_words[0]);

  if (!ran.dispatched) {
    // A root may have been applied before the dispatcher failed. It is kept, because the person
    // now runs that root and the old claim would no longer match.
    if (ran.publication) {
      if (!ran.publication->authenticates(*person)) return detail::drop(id, Drop::RootPublicationMismatch);
      owner.root_publication = std::move(ran.publication);
    } else {
      // Whether the record still holds makes no difference on this path: the owner is parked in
      // either case, and the call just lets the record follow a flight that began before the
      // failure.
      ra_synchronize_task_visits(owner, *person);
    }
    // A parked owner is not dispatched again; each later tick finds this stage and returns the
    // pending-failure block.
    owner.stage = {Stage::CallbackFailure, std::nullopt};
    return detail::block(std::move(owner), Block::Dispatcher, static_cast<std::uint32_t>(ran.dispatched.error().kind));
  }
  // The result has three levels: an error, a success without a request, and a success that carries
  // a deferred transition. This branch takes the last.
  if (ran.dispatched->has_value()) {
    OrdinaryType9RunAwayDeferredRootTransition deferred = std::move(**ran.dispatched);
    const auto block = static_cast<Block>(deferred.block);
    if (ran.publication) {
      // A root applied in the pass asked for a second change at once.
      if (!ran.publication->authenticates(*person)) return detail::drop(id, Drop::RootPublicationMismatch);
      owner.root_publication = std::move(ran.publication);
      // The root already applied stays as the owner's publication, but the second change is not
      // kept for later: plan, visits and frozen frame are all cleared.
      detail::give_up_transition(owner);
      return detail::block(std::move(owner), Block::RootDispatcherContinuationProducedTransition);
    }
    // Random numbers were already used for this request, so it is closed here instead of being
    // saved for a retry.
    if (!deferred.resumable) {
      detail::give_up_transition(owner);
      return detail::block(std::move(owner), block, deferred.detail);
    }
    // Kind 0 means that the flee task asked, any other kind that the retarget walk did. The
    // request is stored with the stage because the continuation proves it against the person
    // again.
    owner.stage = {deferred.request.kind == 0 ? Stage::RunAwayTransition : Stage::SharedRetargetTransition,
                   deferred.request};
    owner.post_task_basis_input = input;
    owner.completed_phase =
        deferred.request.kind == 0 ? OrdinaryType9RunAwayActivePhase::Fleeing : OrdinaryType9RunAwayActivePhase::Acquiring;
    owner.reselection_plan = std::move(ran.deferred_plan);
    owner.root_task_visits = deferred.visits;
    owner.predecessor_sub_a = deferred.predecessor_sub_a;
    owner.dispatcher_continuation = std::move(ran.continuation);
    // A plan for class 54 or 45 is carried out at once, within this tick. All other deferrals
    // report their block now and are taken up by the next tick.
    if (block == Block::UnsupportedRootSelection && (deferred.detail == 54 || deferred.detail == 45)) {
      return continue_ordinary_type9_run_away_root_transition_with_allocators(std::move(owner), store, frame, random,
                                                                              outlets);
    }
    return detail::block(std::move(owner), block, deferred.detail);
  }
  if (ran.publication) {
    // These belong to a transition of the root that has just been replaced. They are cleared
    // before the new publication is stored, so that a later call cannot pair the old plan with the
    // new root.
    owner.reselection_plan.reset();
    owner.root_task_visits.reset();
    owner.predecessor_sub_a.reset();
    owner.dispatcher_continuation.reset();
    if (!ran.publication->authenticates(*person)) return detail::drop(id, Drop::RootPublicationMismatch);
    owner.root_publication = std::move(ran.publication);
    // Read from the person and not from the root's name, because a Run Away root published as
    // acquiring may already have passed to fleeing in the same pass. A Wander root also comes out
    // as Acquiring; the next tick hands such an owner on before it would dispatch by that phase.
    owner.completed_phase = person->type9_selected_runtime_kind ==
                                    entity::OrdinaryType9SelectedRuntimeKind::RunAwayFleeingPublished
                                ? OrdinaryType9RunAwayActivePhase::Fleeing
                                : OrdinaryType9RunAwayActivePhase::Acquiring;
    return detail::publish_post_task_basis(std::move(owner), store, input, ran.applied, frame);
  }
  if (person->live != 1) qel_core::fatal_stop("the synchronously ticked actor remains live");
  // On a plain frame the acquiring tasks may have given way to the flee task. The record has to
  // follow before the basis is published, since that step proves the owner against the person
  // through this record.
  if (!ra_synchronize_task_visits(owner, *person)) {
    qel_core::fatal_stop("assertion failed: owner.task_authority.synchronize_run_away_task_visits(entity)");
  }
  const bool fleeing =
      person->type9_selected_runtime_kind == entity::OrdinaryType9SelectedRuntimeKind::RunAwayFleeingPublished;
  // The person's kind decides first: fleeing gives Fleeing and acquiring gives Acquiring. With
  // neither kind set the stage the frame started from decides, so an owner that began in
  // `FleeingReady` stays Fleeing and any other becomes Acquiring.
  owner.completed_phase = fleeing || (person->type9_selected_runtime_kind !=
                                          entity::OrdinaryType9SelectedRuntimeKind::RunAwayAcquiringPublished &&
                                      owner.stage.value == Stage::FleeingReady)
                              ? OrdinaryType9RunAwayActivePhase::Fleeing
                              : OrdinaryType9RunAwayActivePhase::Acquiring;
  Outcome pending = Outcome::of(Kind::PostBasisTailPending, id);
  pending.callback_elapsed_micros = gate->credited_micros;
  pending.completed_phase = owner.completed_phase;
  return detail::publish_post_task_basis(std::move(owner), store, input, pending, frame);
}

}  // namespace

namespace detail {

// The id is read before the owner is moved into the result; reading it afterwards would take it
// from a moved-from object.
OrdinaryType9RunAwayOwnerTick keep(OrdinaryType9RunAwayProductionOwner&& owner, Outcome outcome) {
  const std::uint32_t id = owner.entity_id;
  return {std::move(owner), std::nullopt, std::nullopt, std::move(outcome), id};
}
// No owner is returned, so the person's claim ends here. It is meant for a person that no longer
// matches, where `block` is for a condition that may pass.
OrdinaryType9RunAwayOwnerTick drop(std::uint32_t id, OrdinaryType9WanderProductionDrop drop) {
  return {std::nullopt, std::nullopt, std::nullopt, Outcome::dropped(id, drop), id};
}
// The owner goes back unchanged with the reason, so its stage decides what the next tick does: a
// ready owner tries its frame again, and a parked one stays parked.
OrdinaryType9RunAwayOwnerTick block(OrdinaryType9RunAwayProductionOwner&& owner, Block block, std::uint32_t detail,
                                    std::uint32_t second) {
  const std::uint32_t id = owner.entity_id;
  return keep(std::move(owner), Outcome::blocked(id, block, detail, second));
}

// Clears everything the transition had gathered but leaves the publication and the task record
// alone, as these still say what the person is running.
void give_up_transition(OrdinaryType9RunAwayProductionOwner& owner) {
  owner.stage = {Stage::CallbackFailure, std::nullopt};
  owner.reselection_plan.reset();
  owner.root_task_visits.reset();
  owner.predecessor_sub_a.reset();
  owner.dispatcher_continuation.reset();
}

// Writes the frame's basis to the person and goes straight on to the tail. The presence, lease,
// authority and input checks all come before the write, so a drop leaves the body basis as it was.
OrdinaryType9RunAwayOwnerTick publish_post_task_basis(OrdinaryType9RunAwayProductionOwner&& owner,
                                                      entity::EntityManager& store, const PostTaskBasisInput& input,
                                                      const Outcome& retained, const SchedulerFrameContext& frame) {
  entity::Entity* person = store.find_entity(owner.entity_id);
  if (person == nullptr) return drop(owner.entity_id, Drop::EntityUnavailable);
  // The lease ties the owner to one particular life of the entity id. If the tokens differ, the id
  // may now stand for another actor, and nothing may be written to it.
  if (store.actor_lease(owner.entity_id) != owner.frame_token) return drop(owner.entity_id, Drop::ActorLeaseChanged);
  if (!post_task_owner_authority_authenticates(owner, *person)) return drop(owner.entity_id, ra_authority_drop(owner));
  if (!ordinary_type9_run_away_production::post_task_basis_input_authenticates(input, *person)) return drop(owner.entity_id, Drop::PostTaskFrameMismatch);
  ordinary_type9_wander_production::publish_person_body_basis(*person, input);
  // Stage, input and outcome are set together and before the tail runs. A tail that has to wait
  // finds all three on the next tick; without the outcome the owner would be dropped when the tail
  // is restarted.
  owner.stage = {Stage::OuterTail, std::nullopt};
  owner.post_task_basis_input = input;
  owner.retained_outcome = retained;
  return ra_finish_outer_tail(std::move(owner), store, frame);
}

// The choice is either an alternate or a weighted pick, and both lead to a program. A missing
// program gives class 0, which matches none of the handled classes and so ends as an unsupported
// selection.
std::uint8_t selected_class(const reselection::OrdinaryType9RootReselectionPlan& plan) {
  using Selection = reselection::OrdinaryType9RootSelection;
  const entity_behavior::BehaviorProgram* program = nullptr;
  if (const auto* alternate = std::get_if<Selection::Alternate>(&plan.selection.choice)) {
    program = alternate->program;
  } else {
    program = std::get<Selection::Weighted>(plan.selection.choice).selection.program;
  }
  return program != nullptr ? static_cast<std::uint8_t>(program->class_id) : 0;
}

RunAwayPass run_pass(entity::EntityManager& store, entity::Entity& person, SelectedWanderAdapter::Pass&& pass,
                     const qel_formats::terrain::TerrainGrid* terrain, qel_formats::world_random::WorldRandom& random,
                     std::uint64_t& next_transaction_id, ActorTaskSlot from,
                     std::optional<OrdinaryType9RunAwayRootPublication> preset) {
  // These values are read before `pass` is moved into the mover frame and must not be taken from
  // it afterwards.
  const entity::EntityTypeRuntimeMetadata* metadata = pass.metadata;
  const std::uint32_t credited = pass.credited_micros;
  const bool fresh = pass.fresh_callback;
  const selected_root_adapter::RawPositionWords position = pass.position_raw;
  SelectedWanderAdapter mover_frame(std::move(pass), person, store, ra_frame_lists(), terrain, random,
                                    next_transaction_id);

  // The person and the threat its fleeing task tracks are the actors the
  // fleeing step reads.
  std::array<selected_root_adapter::PersonNearbyActor, 2> nearby{selected_root_adapter::person_nearby_actor(person), {}};
  // The count begins at 1 for the person itself and becomes 2 only if a threat is found, so an
  // unused second entry is not shown to the fleeing step.
  std::size_t nearby_count = 1;
  if (const auto* fleeing = ra_slot_state(person.actor_tasks, ActorTaskSlot::Primary, ActorTaskRuntimeFamily::RunAway)) {
    // Handle 0 means that no threat is tracked. A handle whose entity has gone from the store is
    // treated the same way: the step then sees the person alone.
    const std::uint32_t threat = fleeing->get_if<ActorTaskRuntimeFamily::RunAway>()->private_state.tracked_entity_handle;
    if (const entity::Entity* found = threat != 0 ? store.find_entity(threat) : nullptr; found != nullptr) {
      nearby[nearby_count++] = selected_root_adapter::person_nearby_actor(*found);
    }
  }

  // The adapter, the root transitions and the mover point at one another. All are locals of this
  // call and the adapter does not leave it, so no pointer outlives its target; what the caller
  // needs is moved out at the end.
  SelectedRunAwayAdapter adapter;
  RaRootTransitions root(person, mover_frame, adapter, random);
  RaMover mover(mover_frame, adapter, person);
  adapter.random = &random;
  adapter.mover = &mover;
  adapter.position = position;
  adapter.actor_id = person.id;
  adapter.actors = std::span<const selected_root_adapter::PersonNearbyActor>(nearby.data(), nearby_count);
  // The watches search the whole store when they run (nothing in it but the
  // person changes in the pass, and the person's own record is the one taken
  // as the pass began).
  ordinary_type9_wander_production::PassSearchRecords searched(mover_frame);
  adapter.search_source = &searched;
  adapter.records.collision = person.state_flags;
  // The person is lent (below): its fleeing hand-off reads the person's own
  // behaviour record, so the adapter keeps no copy of it.
  adapter.records.selected = person.type9_pending_initial_selection;
  adapter.records.sub_a = person.propulsion_runtime;
  adapter.records.metadata = metadata;
  // The same pair that `ra_audio_block` compares the type row against, written here as constants.
  adapter.records.authored_audio = RunAwayAuthoredAudio{PERSON_RUN_AWAY_SOUND, 0};
  // The first word is the tag: 0 when the two axis words follow, 1 when the axis is unknown and
  // the words stay at zero.
  if (const auto* axis = person.actor_common_axis.known_value()) {
    adapter.actor_common_axis = {0, {static_cast<std::uint32_t>(axis->strict_axis_limit_raw), axis->raw_word_at_0x04}};
  } else {
    adapter.actor_common_axis = {1, {}};
  }
  const auto* animation = person.actor_animation_runtime.known_value();
  adapter.animation_state = animation != nullptr && *animation ? 0u : 2u;
  // Without a type row the half size is 0; otherwise the flee box uses the same radius as the
  // target search.
  adapter.flee_box_half_size =
      metadata != nullptr ? static_cast<std::int32_t>(metadata->target_acquisition.search_radius_raw) : 0;
  adapter.person = &person;
  adapter.root = &root;
  // Recorded before the first task runs. A root transition later compares the graph with these
  // visits, and recording them any later would hide a change made in the pass itself.
  for (const ActorTaskSlot slot : actor_task_owner::ACTOR_TASK_SLOTS) {
    if (const auto task = person.actor_tasks.task_in_slot(slot)) {
      root.visits[static_cast<std::size_t>(slot)] = actor_task_owner::ActorTaskVisit{slot, *task};
    }
  }
  // A Run Away root applied before the pass arms the fleeing hand-off.
  std::optional<OrdinaryType9RunAwayRootPublication> armed_preset = std::move(preset);
  std::optional<RaArmedPublication> preset_arm;
  // The preset is first moved to its final place and only then armed, since the armed object
  // refers to the owner inside it. A preset that is a fallback is not armed.
  if (armed_preset) {
    if (auto* owner = std::get_if<ra_app::OrdinaryType9RootRunAwayPublicationOwner>(&armed_preset->root)) {
      preset_arm.emplace(*owner, person);
      adapter.records.publication = &*preset_arm;
    }
  }

  RunAwayPass out;
  // Runs the slots from `from` on. An ordinary frame starts at Primary; a resumed one starts at
  // the slot kept in its frozen frame.
  out.dispatched = actor_task_dispatcher::tick_actor_task_dispatcher_from_slot(person.actor_tasks, credited,
                                                                              fresh ? 1u : 0u, from, adapter);
  // A root applied during the pass wins over the preset, which it has replaced on the person.
  // Otherwise the preset itself goes back, including what a fleeing hand-off wrote into it, and
  // with no preset the result is empty.
  if (root.publication) {
    out.publication = std::move(root.publication);
    out.applied = std::move(root.applied);
  } else {
    out.publication = std::move(armed_preset);
  }
  out.deferred_plan = std::move(root.deferred_plan);
  out.continuation = std::move(root.continuation);
  return out;
}

}  // namespace detail

// --- the owner's operations ---------------------------------------------------

std::uint16_t run_away_callback_mass(std::uint16_t pending) {
  // The sum is cut to 16 bits before the zero test. A pending 5 gives 15, and 65530 wraps to 4.
  // The one input that wraps to exactly 0 is 65526, and it yields 1, so the mass is never zero.
  const auto mass = static_cast<std::uint16_t>(pending + 10u);
  return mass == 0 ? std::uint16_t{1} : mass;
}

// True only for an owner that has nothing beyond its first selection: no record, plan, visits,
// drive, frozen frame, root or held outcome. An abort would have to carry any of these over.
bool main_base_abort_compatible(const OrdinaryType9RunAwayProductionOwner& owner) {
  // Ready with no tail, or the frame's basis out and its tail completed (the
  // abort rebuilds the person, so nothing of that tail is lost); a tail still
  // running keeps the person in its frame.
  const bool at_rest = (owner.outer_tail == OrdinaryType9OuterTail::Idle && owner.stage.ready()) ||
                       (owner.stage.value == Stage::OuterTail && owner.outer_tail == OrdinaryType9OuterTail::Observed);
  return !owner.authority && !owner.reselection_plan && !owner.root_task_visits && !owner.predecessor_sub_a &&
         !owner.dispatcher_continuation && !owner.root_publication && !owner.retained_outcome && at_rest;
}

// Asks less than `main_base_abort_compatible`: a published root or a task record does not matter
// here. What counts is that no tail is under way and no outcome is still waiting to be reported.
bool owner_at_rest(const OrdinaryType9RunAwayProductionOwner& owner) {
  const bool rest = owner.stage.ready() ||
                    (owner.stage.value == Stage::OuterTail && owner.outer_tail == OrdinaryType9OuterTail::Observed);
  return rest && !owner.retained_outcome;
}

// A lease is offered only for a settled owner, and the lambda lets the shared helper prove the
// owner against the person by the same rule that a tick uses.
std::optional<ActorLease> completed_visit_lease(const OrdinaryType9RunAwayProductionOwner& owner,
                                                const entity::EntityManager& store) {
  const bool settled = !owner.reselection_plan && !owner.retained_outcome &&
                       ordinary_type9_wander_production::root_owner_tail_at_rest(
                           owner, owner.stage.ready(), owner.stage.value == Stage::OuterTail, store);
  return ordinary_type9_wander_production::settled_visit_lease(
      owner, settled, store,
      [&](const entity::Entity& person) { return post_task_owner_authority_authenticates(owner, person); });
}

bool authority_graph_decides(const OrdinaryType9RunAwayProductionOwner& owner) {
  // A published root outranks the record. Once a root is out, the record describes tasks that the
  // root has replaced.
  return owner.authority && !owner.root_publication;
}

// The strongest evidence is asked first: the task record, then the published root, and for an
// owner with neither the person's own Run Away graph. The first one present decides alone; a
// failed record is not rescued by a graph that looks right.
bool post_task_owner_authority_authenticates(const OrdinaryType9RunAwayProductionOwner& owner,
                                             const entity::Entity& person) {
  // The current task the owner was built from, its visits following the
  // person into its flight.
  if (authority_graph_decides(owner)) return ordinary_type9_current_task::authenticates_graph(*owner.authority, person);
  if (owner.root_publication) return owner.root_publication->authenticates(person);
  // The id is compared here because this path has no stored record that could tie the person to
  // the owner.
  return person.id == owner.entity_id && ra_runs_run_away_graph(person);
}

bool authenticates_root_transition_parts(
    std::uint32_t entity_id, bool optional_runtimes_present, const entity::ActorTasks& tasks,
    const std::optional<entity::OrdinaryType9PendingInitialSelection>& selected,
    const std::optional<entity::OrdinaryType9SelectedRuntimeKind>& selected_kind,
    const entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>& context,
    const OrdinaryType9RunAwayRootTransitionRequest& request) {
  using RuntimeKind = entity::OrdinaryType9SelectedRuntimeKind;
  // Separate parts are taken instead of an entity so that a running pass can supply facts it
  // gathered earlier. A person with a pending initial selection or a death component present is
  // refused whatever its tasks are.
  if (!ra_run_away_context(context) || entity_id != request.controlled_actor_id || optional_runtimes_present) {
    return false;
  }
  const auto id = tasks.task_in_slot(ActorTaskSlot::Primary);
  // Only the Primary task can ask for a new root, and the slot must still hold the very task that
  // asked.
  if (request.visit.slot != ActorTaskSlot::Primary || !id || *id != request.visit.task_id) return false;
  const auto* wrapper = tasks.wrappers().find(*id);
  if (wrapper == nullptr || !wrapper->flags.alive || wrapper->flags.in_callback || !wrapper->state) return false;
  // An absent selection is refused by itself. Two absent ones would compare equal, and the request
  // would pass without proving anything.
  if (!selected || selected != request.selected) return false;
  if (request.kind == 0) {
    const auto* state = wrapper->state->get_if<ActorTaskRuntimeFamily::RunAway>();
    // The whole task state has to equal the copy in the request. If the task has run again since,
    // its timers differ and the request no longer applies.
    if (state == nullptr || !request.run_away || *state != *request.run_away) return false;
    // The low bit of the word says whether the flight ran its full time, and it has to agree with
    // the task's clock. At 2000 ms the bit must be clear, and at 2001 ms it must be set.
    const bool due = (request.word & 1u) != 0;
    if (due != (state->lifetime.elapsed_ms > RUN_AWAY_LIFETIME_MS)) return false;
    if (selected_kind != RuntimeKind::RunAwayFleeingPublished) return false;
    return ra_slot_idle(tasks, ActorTaskSlot::Secondary) && ra_slot_idle(tasks, ActorTaskSlot::Tertiary);
  }
  // Kind 1 is the retarget walk; a kind beyond 0 and 1 is refused here.
  if (request.kind != 1) return false;
  const auto* state = wrapper->state->get_if<ActorTaskRuntimeFamily::SharedRetarget>();
  if (state == nullptr || !request.shared_retarget || *state != *request.shared_retarget) return false;
  if (selected_kind != RuntimeKind::RunAwayAcquiringPublished) return false;
  // While acquiring, the watch in Secondary belongs to the graph and must still be alive, whereas
  // a fleeing person must have that slot idle.
  return ra_slot_state(tasks, ActorTaskSlot::Secondary, ActorTaskRuntimeFamily::TargetAcquisition) != nullptr &&
         ra_slot_idle(tasks, ActorTaskSlot::Tertiary);
}

bool authenticates_root_transition(const entity::Entity& person, const OrdinaryType9RunAwayRootTransitionRequest& request) {
  // Reads the facts from the person as it stands, for callers outside a pass; inside one the
  // stored facts are used instead.
  const auto facts = wander_app::OrdinaryType9RootWanderEntityFacts::from_entity(person);
  return authenticates_root_transition_parts(person.id,
                                             facts.pending_initial_selection_present || facts.death_component_present,
                                             person.actor_tasks, person.type9_pending_initial_selection,
                                             person.type9_selected_runtime_kind, person.behavior_context, request);
}

bool post_task_basis_input_authenticates(const PostTaskBasisInput& input, const entity::Entity& person) {
  // The shared check is made stricter: an input whose basis was never resolved is refused even if
  // its other values match.
  return input.basis_unresolved == 0 && ordinary_type9_wander_production::post_task_basis_input_authenticates(input, person);
}

std::vector<ordinary_type9_wander_production::OrdinaryType9EntitySnapshot> collect_controlled_entity_snapshots(
    const entity::EntityManager& store) {
  std::vector<ordinary_type9_wander_production::OrdinaryType9EntitySnapshot> list;
  // One snapshot for each entity in store order, with the person itself among them, so the size is
  // known in advance.
  list.reserve(store.entities().size());
  for (const entity::Entity& e : store.entities()) list.push_back(ordinary_type9_wander_production::entity_snapshot(e));
  return list;
}

// Turns the raw record of a bubble into a spawn in world units. Positions are divided by 256, so a
// raw 512 becomes 2.0.
OrdinaryType9RunAwayBubbleSpawn run_away_bubble_reissue(const OrdinaryType9RunAwayBubbleObservation& observation) {
  constexpr float MOTION_SCALE = 0.95367431640625f / 256.0f;
  OrdinaryType9RunAwayBubbleSpawn spawn;
  // The middle coordinate is first cut to a signed 16-bit value. Its low bits 0xFF00 therefore
  // read as -256 and give -1.0, not 255.0.
  spawn.position = {static_cast<float>(observation.position_raw[0]) / 256.0f,
                    static_cast<float>(static_cast<std::int16_t>(observation.position_raw[1])) / 256.0f,
                    static_cast<float>(observation.position_raw[2]) / 256.0f};
  spawn.spawn_word = observation.spawn_word;
  spawn.spawn_byte = observation.spawn_byte;
  // The vertical part gets 400 added before scaling, in 32 bits so that the sum cannot wrap in a
  // narrower type. A raw 0 becomes 400 × 0.0037252903, about 1.49, while the other two axes stay 0
  // for a raw 0.
  spawn.motion = {static_cast<float>(observation.motion[0]) * MOTION_SCALE,
                  static_cast<float>(std::int32_t{observation.motion[1]} + 400) * MOTION_SCALE,
                  static_cast<float>(observation.motion[2]) * MOTION_SCALE};
  // The surface goes into the low bits of a fixed word: 3 gives 0x20102A03.
  spawn.surface_word = 0x20102A00u | observation.surface;
  // The multiplication repeats a one-byte surface in all eight bytes: 3 gives 0x0303030303030303.
  spawn.surface_bytes = std::uint64_t{observation.surface} * 0x0101010101010101ull;
  return spawn;
}

// --- the publications ------------------------------------------------------------

bool OrdinaryType9RunAwayInitializerFallbackPublication::authenticates(const entity::Entity& person) const {
  return common.authenticates(person);
}

bool OrdinaryType9RunAwayRootPublication::authenticates(const entity::Entity& person) const {
  // Each kind of root proves itself in its own way. The Run Away root cannot ask for equal task
  // states, because its tasks go on running while the owner still holds the publication.
  return std::visit(
      [&](const auto& p) {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, wander_app::OrdinaryType9RootWanderPublicationOwner>) {
          return p.authenticates_publication(person);
        } else if constexpr (std::is_same_v<P, ra_app::OrdinaryType9RootRunAwayPublicationOwner>) {
          // The published tasks still hold their slots in a running Run Away
          // graph; their states move on with the frames that run them.
          const auto holds = [&](const ra_app::PublishedRunAwayTask& t) {
            // Slot and id are compared, nothing more. An empty slot fails, since an empty optional
            // does not equal a filled one.
            return person.actor_tasks.task_in_slot(t.visit.slot) == std::optional(t.visit.task_id);
          };
          const bool tasks_hold = std::visit(
              [&](const auto& graph) {
                // An acquiring graph has two tasks to find and a fleeing one has only its Primary.
                // `RaArmedPublication::complete` swaps the graph at the hand-off so that the right
                // form is checked here.
                if constexpr (std::is_same_v<std::decay_t<decltype(graph)>, ra_app::RunAwayAcquiringGraph>) {
                  return holds(graph.primary) && holds(graph.secondary);
                } else {
                  return holds(graph.primary);
                }
              },
              p.graph);
          // All three are needed: the tasks must be the published ones, the shared parts must
          // match, and the person must still run a complete graph for its phase.
          return tasks_hold && p.authenticates_common(person) && ra_runs_run_away_graph(person);
        } else {
          return p.authenticates(person);
        }
      },
      root);
}

// Checks the frozen frame against itself and against the owner: the ids, the elapsed time and the
// flag first, then that the person occurs exactly once in the snapshots and that this entry agrees
// with `own`.
bool OrdinaryType9RunAwayDispatcherContinuation::authenticates(std::uint32_t entity_id,
                                                               std::uint32_t callback_elapsed) const {
  if (entity_ids != std::array<std::uint32_t, 3>{entity_id, entity_id, entity_id} || kind != 1 ||
      callback_elapsed_micros != callback_elapsed || fresh_callback > 1 || snapshots.empty()) {
    return false;
  }
  const intro2_type9::Candidate* found = nullptr;
  for (const intro2_type9::Candidate& c : snapshots) {
    if (c.id != entity_id) continue;
    if (found != nullptr) return false;  // the person twice
    found = &c;
  }
  if (found == nullptr) return false;
  // The relation value is compared loosely in one case. With the low bit of `relation_state` clear
  // and an own value of 0, a snapshot value of 7 passes. With an own value of 5 the snapshot must
  // hold 5 too, and with the bit set the values must be equal even at 0.
  return found->entity_type == own.entity_type && found->position_raw() == own.position_raw() &&
         found->state_word == own.state_word && found->state_mask == own.state_mask &&
         found->type_flag_word == own.type_flag_word && (found->marker & 1u) == 0 &&
         found->relation_state == own.relation_state &&
         ((own.relation_state & 1u) == 0 ? own.relation_value == 0 || found->relation_value == own.relation_value
                                         : found->relation_value == own.relation_value);
}

// --- the tick --------------------------------------------------------------------

OrdinaryType9RunAwayOwnerTick tick_ordinary_type9_run_away_owner_with_random_and_allocators(
    OrdinaryType9RunAwayProductionOwner owner, entity::EntityManager& store, const SchedulerFrameContext& frame,
    qel_formats::world_random::WorldRandom& random, const WanderRootOutlets& outlets) {
  const std::uint32_t id = owner.entity_id;
  const entity::Entity* person = store.find_entity(id);
  if (person == nullptr) return detail::drop(id, Drop::EntityUnavailable);
  // Checked ahead of the stage, so that no step below touches an actor that has come under another
  // lease.
  if (store.actor_lease(id) != owner.frame_token) return detail::drop(id, Drop::ActorLeaseChanged);

  switch (owner.stage.value) {
    case Stage::AcquiringReady:
    case Stage::FleeingReady:
      // No authority check has been made in this tick, hence `false`; the dispatch makes its own.
      return ra_dispatch(std::move(owner), store, frame, random, outlets, false);
    case Stage::OuterTail: {
      // A person that stopped matching its published frame ends the owner at once, before any tail
      // is resumed and before a new frame starts.
      if (!post_task_owner_authority_authenticates(owner, *person)) {
        return detail::drop(id, Drop::PostBasisPublicationMismatch);
      }
      if (owner.outer_tail != OrdinaryType9OuterTail::Observed) {
        // The tail did not complete: one that waits is resumed; one that did
        // not start starts again while the basis it published still stands.
        if (!owner.waiting_tail.custody &&
            (!ordinary_type9_wander_production::published_basis_stands(owner.post_task_basis_input, *person) ||
             !owner.retained_outcome)) {
          // A tail can start afresh only while the basis it belongs to is still on the person and
          // its outcome is still held. A tail that is waiting has its own custody and is exempt
          // from both conditions.
          return detail::drop(id, Drop::PostBasisPublicationMismatch);
        }
        return ra_finish_outer_tail(std::move(owner), store, frame);
      }
      // The previous frame's tail completed: back to the phase it completed,
      // and this tick runs its own frame. A Wander root it published goes on
      // under its own owner; a Run Away root it published is the person's
      // running graph from now on, and the record of the tasks of the root
      // it replaced goes with that root.
      const OrdinaryType9TailObservation seen = owner.observation.value_or(OrdinaryType9TailObservation{});
      // The observation has to be copied out before this call settles the tail, since a hand-over
      // to Wander still passes it on.
      owner.settle_outer_tail();
      owner.stage = {owner.completed_phase == OrdinaryType9RunAwayActivePhase::Fleeing ? Stage::FleeingReady
                                                                                        : Stage::AcquiringReady,
                     std::nullopt};
      if (owner.root_publication) {
        // Returned before the Run Away dispatch, because a Wander root has no acquiring or fleeing
        // graph for it to run.
        if (owner.root_publication->is_wander()) return ra_hand_to_wander(std::move(owner), seen, store, frame, random, outlets);
        // A fallback publication is left in place and goes on proving the person. Just the full
        // Run Away root is let go here.
        if (std::holds_alternative<ra_app::OrdinaryType9RootRunAwayPublicationOwner>(owner.root_publication->root)) {
          owner.root_publication.reset();
          // Both claims are cleared, so the check that follows falls through to the person's own
          // graph. Keeping the old record would test the person against tasks that the new root
          // replaced.
          owner.authority.reset();
          if (!post_task_owner_authority_authenticates(owner, *person)) {
            return detail::drop(id, Drop::RootPublicationMismatch);
          }
        }
      }
      // The check above answered for the owner as it stands now.
      return ra_dispatch(std::move(owner), store, frame, random, outlets, true);
    }
    case Stage::CallbackFailure:
      // The owner is handed back each time with the same block; nothing in this function leads out
      // of this stage.
      return detail::block(std::move(owner), Block::CallbackFailurePending);
    case Stage::RunAwayTransition:
    case Stage::SharedRetargetTransition:
      break;
  }
  // Reached from the two transition stages alone, as the other stages return inside the switch.
  return continue_ordinary_type9_run_away_root_transition_with_allocators(std::move(owner), store, frame, random, outlets);
}

// --- the retained transition ---------------------------------------------------

OrdinaryType9RunAwayOwnerTick continue_ordinary_type9_run_away_root_transition_with_allocators(
    OrdinaryType9RunAwayProductionOwner owner, entity::EntityManager& store, const SchedulerFrameContext& frame,
    qel_formats::world_random::WorldRandom& random, const WanderRootOutlets& outlets) {
  using detail::block;
  using detail::drop;
  const std::uint32_t id = owner.entity_id;
  // 1. A transition is pending.
  if (!owner.stage.transition_pending()) return block(std::move(owner), Block::RootTransitionPending);
  // 2. The person under the owner's lease.
  entity::Entity* person = store.find_entity(id);
  if (person == nullptr) return drop(id, Drop::EntityUnavailable);
  if (store.actor_lease(id) != owner.frame_token) return drop(id, Drop::ActorLeaseChanged);
  // 3. The type row.
  const entity::EntityTypeRuntimeMetadata* metadata = ra_metadata(store);
  if (metadata == nullptr) return block(std::move(owner), Block::RuntimeMetadataUnavailable);
  // 4. The retained request still describes the person.
  if (!owner.stage.request || !authenticates_root_transition(*person, *owner.stage.request) ||
      !(person->id == owner.entity_id && ra_runs_run_away_graph(*person))) {
    // The owner keeps its stage and everything it retained, so the same question is asked again on
    // the next tick.
    return block(std::move(owner), Block::RootTransitionRequestChanged);
  }
  // 5. The recorded task visits.
  if (!owner.root_task_visits) return block(std::move(owner), Block::RootTaskVisitsUnavailable);
  // 6. The frame's basis.
  if (!ordinary_type9_run_away_production::post_task_basis_input_authenticates(owner.post_task_basis_input, *person)) {
    // A moved basis ends the owner, unlike the blocks around it: the frame still has to publish
    // this basis, and it no longer belongs to the person.
    return drop(id, Drop::PostTaskFrameMismatch);
  }
  // 7. The frozen frame.
  if (!owner.dispatcher_continuation) return block(std::move(owner), Block::RootDispatcherContinuationUnavailable);
  // The elapsed time must match that of the retained input, so the frozen frame and the basis are
  // known to come from the same callback.
  if (!owner.dispatcher_continuation->authenticates(id, owner.post_task_basis_input.callback_elapsed_micros)) {
    return block(std::move(owner), Block::RootDispatcherContinuationMismatch);
  }
  // 8. The person's Sub-A drive against the one the plan was made with.
  const auto* drive = person->propulsion_runtime.known_value();
  // Phases 0 and 1 can be compared with the retained copy; anything above has no drive to build
  // on.
  if (drive == nullptr || !*drive || (**drive).phase > 1) {
    return block(std::move(owner), Block::RootPredecessorSubAUnavailable);
  }
  if (owner.predecessor_sub_a) {
    const entity::SubAPropulsionRuntime& expected = *owner.predecessor_sub_a;
    const entity::SubAPropulsionRuntime& actual = **drive;
    // The drawn target speed counts only while the drive is resolved (phase 0).
    const bool same = expected.phase == actual.phase &&
                      (expected.phase != 0 || expected.target_speed_raw == actual.target_speed_raw) &&
                      expected.direction_multiplier == actual.direction_multiplier &&
                      expected.drive_scale_percent == actual.drive_scale_percent;
    // Reports the expected phase first and the actual one second. The two can be equal, as the
    // speed, the direction or the scale may be what differs.
    if (!same) return block(std::move(owner), Block::RootPredecessorSubAChanged, expected.phase, actual.phase);
  } else if (owner.reselection_plan) {
    // A plan without the drive it was made with cannot be checked, so it is not used.
    return block(std::move(owner), Block::RootPredecessorSubAUnavailable);
  }
  // 9. The plan, made now when none is kept.
  if (!owner.reselection_plan) {
    if (!person->active_model) return block(std::move(owner), Block::ActiveModelUnavailable);
    const OrdinaryType9RunAwayDispatcherContinuation& c = *owner.dispatcher_continuation;
    // Works on a copy, because the person's own entry is replaced below and the frozen frame has
    // to stay as it was for another try.
    std::vector<intro2_type9::Candidate> candidates = c.snapshots;
    bool own_found = false;
    for (intro2_type9::Candidate& candidate : candidates) {
      if (candidate.id != id) continue;
      // The plan should see the person as it was frozen, so the list entry is replaced by `own`.
      // The loop stops at the first match because step 7 has shown that there is just one.
      candidate = c.own;
      own_found = true;
      break;
    }
    if (!own_found) qel_core::fatal_stop("the retained continuation authenticates one controlled snapshot");
    std::uint64_t draws = 0;
    auto plan = reselection::plan_ordinary_type9_root_reselection(
        {c.own, person->behavior_context, *metadata, candidates, person->active_model}, {random, draws},
        std::move(candidates));
    if (!plan) {
      // With draws already taken a retry would not repeat the same choice, so the transition is
      // closed. With 0 draws the owner keeps it, and the next tick plans again.
      if (draws != 0) detail::give_up_transition(owner);
      return block(std::move(owner), Block::RootReselection, static_cast<std::uint32_t>(plan.error().code));
    }
    owner.reselection_plan = OrdinaryType9RunAwayRetainedPlan{std::move(*plan)};
    // Stored together with the new plan, so that a block further down leaves a pair that step 8
    // can compare on the next tick.
    owner.predecessor_sub_a = **drive;
  }
  if (!owner.reselection_plan) qel_core::fatal_stop("root planning just completed or was retained");

  // 10. The chosen root.
  const std::uint8_t class_id = detail::selected_class(owner.reselection_plan->plan);
  if (class_id == 45 || class_id == 54) {
    // These two classes leave this owner altogether, so the plan is passed on inside it untouched.
    return root_handoff::handoff_root_continuation(std::move(owner), store, frame, random, outlets);
  }
  if (class_id != WANDER_CLASS && class_id != RUN_AWAY_CLASS) {
    // The plan stays with the owner, so the next tick meets the same choice and does not draw
    // again.
    return block(std::move(owner), Block::UnsupportedRootSelection, class_id);
  }
  const wander_app::ExpectedTaskVisits visits = wander_app::task_visits_of(person->actor_tasks);
  // A copy, since the owner it comes from is moved into the publication step while the input is
  // still being read.
  const PostTaskBasisInput input = owner.post_task_basis_input;

  // 11. Wander in place.
  if (class_id == WANDER_CLASS) {
    reselection::OrdinaryType9RootReselectionPlan plan = std::move(owner.reselection_plan->plan);
    // Moving the plan out leaves the optional filled with a moved-from value; the reset makes it
    // truly empty.
    owner.reselection_plan.reset();
    auto applied = wander_app::apply_ordinary_type9_root_wander(*person, *metadata, std::move(plan), visits, random);
    if (!applied) {
      // The failed attempt returns the plan, and putting it back lets the next tick try the same
      // choice once more.
      owner.reselection_plan = OrdinaryType9RunAwayRetainedPlan{std::move(applied.error().plan)};
      return block(std::move(owner), Block::RootWanderPreflight, static_cast<std::uint32_t>(applied.error().error.kind));
    }
    owner.root_task_visits.reset();
    owner.predecessor_sub_a.reset();
    owner.dispatcher_continuation.reset();
    owner.root_publication = OrdinaryType9RunAwayRootPublication{applied->owner};
    // The phase matters little for a Wander root, as the next tick passes the owner on, but it
    // still has to hold a value of this enum.
    owner.completed_phase = OrdinaryType9RunAwayActivePhase::Acquiring;
    Outcome outcome = Outcome::of(Kind::RootWanderPublished, id);
    outcome.constructor_speed_raw = applied->evidence.sub_a_target_speed_raw;
    outcome.constructor_sample = applied->evidence.random_sample_low16;
    return detail::publish_post_task_basis(std::move(owner), store, input, outcome, frame);
  }

  // 12. Run Away in place.
  const OrdinaryType9RunAwayDispatcherContinuation continuation = *owner.dispatcher_continuation;
  const auto* axis = person->actor_common_axis.known_value();
  // Tag 1 stands for a frame frozen without an axis and leaves nothing to compare. Otherwise a
  // missing axis or a change in either word blocks; the detail shows just the first words, which
  // may be equal when the second one changed.
  if (continuation.axis_tag != 1) {
    const std::array<std::uint32_t, 2> words =
        axis != nullptr ? std::array<std::uint32_t, 2>{static_cast<std::uint32_t>(axis->strict_axis_limit_raw),
                                                       axis->raw_word_at_0x04}
                        : std::array<std::uint32_t, 2>{};
    if (axis == nullptr || words != continuation.axis_words) {
      return block(std::move(owner), Block::RootPredecessorActorCommonAxisChanged, continuation.axis_words[0],
                   words[0]);
    }
  }
  // Everything that can still fail for lack of data is asked before the plan is taken out of the
  // owner, so these blocks leave the transition complete.
  auto topology = common_mover::actor_abdi::ActorAbdiTopology::from_metadata(PERSON_TYPE, *metadata);
  if (!topology) return block(std::move(owner), Block::RuntimeTopologyUnavailable);
  if (frame.terrain == nullptr) return block(std::move(owner), Block::CurrentTerrainUnavailable);
  if (!metadata->initializer) qel_core::fatal_stop("exact Type-9 metadata retains an initializer");
  if (auto audio = ra_audio_block(id, *metadata)) return detail::keep(std::move(owner), std::move(*audio));
  const auto* animation = person->actor_animation_runtime.known_value();
  const bool animated = animation != nullptr && *animation;
  // A callback that was not fresh continues an animation already running, so the person must have
  // one. A fresh callback is let through without it.
  if (continuation.fresh_callback == 0 && !animated) return block(std::move(owner), Block::ActorAnimationUnavailable);
  if (!owner.predecessor_sub_a) qel_core::fatal_stop("every retained root plan binds predecessor Sub-A");
  if (axis == nullptr) qel_core::fatal_stop("internal error: entered unreachable code: the retained transition authenticates Sub-A custody");
  reselection::OrdinaryType9RootReselectionPlan plan = std::move(owner.reselection_plan->plan);
  owner.reselection_plan.reset();
  const ra_app::OrdinaryType9RunAwayPredecessor predecessor{wander_app::OrdinaryType9RootPredecessorKind::RunAway, *axis};
  // Takes the drive retained with the plan rather than the person's current one, so the root is
  // built on the drive that step 8 has just compared.
  auto applied = ra_app::apply_ordinary_type9_root_run_away_from_predecessor(*person, *metadata, std::move(plan), visits,
                                                                             *owner.predecessor_sub_a, predecessor, random);
  if (!applied) {
    owner.reselection_plan = OrdinaryType9RunAwayRetainedPlan{std::move(applied.error().plan)};
    return block(std::move(owner), Block::RootRunAwayPreflight, static_cast<std::uint32_t>(applied.error().error.kind));
  }
  person = store.find_entity(id);
  if (person == nullptr) qel_core::fatal_stop("the allocation lease remains live after root publication");
  OrdinaryType9RunAwayRootPublication published;
  Outcome outcome;
  if (auto* canonical = std::get_if<ra_app::OrdinaryType9RootRunAwayPublished>(&*applied)) {
    published = OrdinaryType9RunAwayRootPublication{canonical->owner};
    outcome = Outcome::of(Kind::RootRunAwayPublished, id);
    if (canonical->constructors_by_phase[0]) {
      outcome.constructor_speed_raw = canonical->constructors_by_phase[0]->sub_a_target_speed_raw;
    }
  } else {
    published = OrdinaryType9RunAwayRootPublication{
        OrdinaryType9RunAwayInitializerFallbackPublication{OrdinaryType9InitializerFallbackPublication::of(*person, FallbackRoot::RunAway)}};
    outcome = Outcome::of(Kind::RootRunAwayInitializerFallbackPublished, id);
  }

  // The new root's first dispatch, from the slot the frozen frame resumes at.
  SelectedWanderAdapter::Pass pass = continuation.pass;
  // Row, topology and facts are supplied from the present: the first two were emptied when the
  // frame was frozen, and the facts have changed because the new root is already on the person.
  pass.metadata = metadata;
  pass.topology = std::move(*topology);
  pass.root_facts = wander_app::OrdinaryType9RootWanderEntityFacts::from_entity(*person);
  // The new root goes in as the preset, so a fleeing hand-off in this first dispatch can complete
  // it, and the pass returns it with those changes.
  detail::RunAwayPass ran =
      detail::run_pass(store, *person, std::move(pass), frame.terrain, random, owner.next_transaction_id,
                       static_cast<ActorTaskSlot>(continuation.resume_slot), std::move(published));
  person = store.find_entity(id);
  if (person == nullptr) qel_core::fatal_stop("the continuation lease remains live");
  // The root has to match the person as the dispatch left it. This is asked before the retained
  // state is cleared and before the dispatch result is looked at.
  if (!ran.publication || !ran.publication->authenticates(*person)) return drop(id, Drop::RootPublicationMismatch);
  owner.root_task_visits.reset();
  owner.predecessor_sub_a.reset();
  owner.dispatcher_continuation.reset();
  // Read before the publication is moved into the owner, since the outcome further down depends on
  // it.
  const bool wander_applied = ran.publication->is_wander();
  owner.root_publication = std::move(ran.publication);
  if (!ran.dispatched) {
    detail::give_up_transition(owner);
    return block(std::move(owner), Block::Dispatcher, static_cast<std::uint32_t>(ran.dispatched.error().kind));
  }
  // A second request straight after the new root is not followed up: the applied root stays, the
  // transition is closed and the owner is parked.
  if (ran.dispatched->has_value()) {
    detail::give_up_transition(owner);
    return block(std::move(owner), Block::RootDispatcherContinuationProducedTransition);
  }
  // The new root's own transition may have applied Wander at once: that
  // publication stands, as any Wander root published by a dispatch does.
  if (wander_applied) outcome = std::move(ran.applied);
  owner.completed_phase =
      person->type9_selected_runtime_kind == entity::OrdinaryType9SelectedRuntimeKind::RunAwayFleeingPublished
          ? OrdinaryType9RunAwayActivePhase::Fleeing
          : OrdinaryType9RunAwayActivePhase::Acquiring;
  // Uses the input of the frame that asked for the transition, so this call finishes that older
  // frame and does not start one of its own.
  return detail::publish_post_task_basis(std::move(owner), store, input, outcome, frame);
}

}  // namespace qel_game::ordinary_type9_run_away_production

namespace qel_game {

OrdinaryType9RunAwayProductionOwner OrdinaryType9RunAwayProductionOwner::fork_for_main_base_abort_transaction() const {
  // Every field but the waiting tail is a value: the copy owns new storage
  // for the lists, the plan and the boxed continuation outcome.
  OrdinaryType9RunAwayProductionOwner fork = *this;
  // The plain copy does not do for the waiting tail, which needs its own way of being duplicated,
  // so the copied field is replaced by a proper fork.
  fork.waiting_tail = ordinary_type9_outer_tail::fork_waiting_tail(waiting_tail);
  return fork;
}

}  // namespace qel_game
