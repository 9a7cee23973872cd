/*
 * Replaces a Type-9 person's root task with Run Away in two stages: a preflight that only reads
 * and can refuse, then a commit that writes and has no refusal path of its own. A refusal hands
 * the plan back to the caller with the error. The commit writes context, axis word, tasks and
 * drive through borrowed parts, then snapshots the result into an owner, or publishes a fallback
 * context with cleared slots when the set-up is refused. The owner's authenticate methods later
 * compare a live person with that snapshot, so the snapshot must be taken after the last write.
 */
#include "qel_game/families/ordinary_type9/ordinary_type9_root_run_away_application.hpp"

#include "qel_core/fatal.hpp"

namespace qel_game::ordinary_type9_root_run_away_application {

namespace {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_owner::ActorTaskSlot;
using entity::OrdinaryType9SelectedRuntimeKind;
using entity_behavior::BehaviorContextRuntime;
using ErrorKind = OrdinaryType9RootRunAwayPreflightErrorKind;
using SharedKind = ordinary_type9_root_wander_application::OrdinaryType9RootWanderPreflightErrorKind;
using Preflight = std::expected<void, OrdinaryType9RootRunAwayPreflightError>;
namespace wander = ordinary_type9_root_wander_application;

// The program lookup and both canonical checks on the plan use this one number, so they can't
// disagree about which behavior class is being installed.
constexpr std::uint32_t RUN_AWAY_CLASS = 10;

// The shared checks carry the same names up to the predecessor's graph.
static_assert(static_cast<int>(SharedKind::PredecessorTaskGraphMismatch) ==
              static_cast<int>(ErrorKind::PredecessorTaskGraphMismatch));
// Two points are pinned, 9 here and 17 above. Adding a name before either one in a single enum
// shifts its number and stops the build. Swapping two names between the points isn't caught, so
// their order has to be kept equal by hand.
static_assert(static_cast<int>(SharedKind::OwnerSnapshotChanged) == static_cast<int>(ErrorKind::OwnerSnapshotChanged));

// Fills in the kind alone. Callers that have expected and actual values add them through error()
// before returning, and `shared` stays at its default.
std::unexpected<OrdinaryType9RootRunAwayPreflightError> ra_fail(ErrorKind kind) {
  OrdinaryType9RootRunAwayPreflightError e;
  e.kind = kind;
  return std::unexpected(std::move(e));
}
// Translates a shared refusal by number, not by name: shared kind 9 becomes OwnerSnapshotChanged
// here because both enums give it that position. The original error travels along in `shared`, so
// its payload isn't lost.
std::unexpected<OrdinaryType9RootRunAwayPreflightError> ra_shared(const wander::OrdinaryType9RootWanderPreflightError& shared) {
  OrdinaryType9RootRunAwayPreflightError e;
  e.kind = static_cast<ErrorKind>(static_cast<std::uint8_t>(shared.kind));
  e.shared = shared;
  return std::unexpected(std::move(e));
}

// Moves the plan into the failure, so the caller gets it back and can use it again after a
// refusal.
OrdinaryType9RootRunAwayApplication ra_failed(OrdinaryType9RootReselectionPlan plan, OrdinaryType9RootRunAwayPreflightError e) {
  return std::unexpected(OrdinaryType9RootRunAwayApplicationFailure{std::move(plan), std::move(e)});
}

// Folds two cases into null: a context that is unresolved, and one that is known to be absent. A
// caller that must report them apart has to test is_unresolved() first, as the whole-person entry
// does.
const BehaviorContextRuntime* ra_known(const entity_collision_state::RetailOptional<BehaviorContextRuntime>& context) {
  const auto* known = context.known_value();
  return known != nullptr && *known ? &**known : nullptr;
}

// The slot holds the published task, alive and (unless `in_callback`) not
// inside its own callback, with the published state.
bool ra_task_holds(const entity::ActorTasks& tasks, const PublishedRunAwayTask& t, bool in_callback) {
  // The task id is compared as well as the slot, so a newer task in the same slot fails even if
  // its state is equal to the published one.
  if (tasks.task_in_slot(t.visit.slot) != t.visit.task_id) return false;
  const auto* wrapper = tasks.wrappers().find(t.visit.task_id);
  if (wrapper == nullptr || !wrapper->flags.alive || wrapper->flags.in_callback != in_callback) return false;
  // A visit may hold the state apart while the callback runs.
  if (wrapper->state) return *wrapper->state == t.state;
  // With no state in the wrapper there is nothing to compare. That is accepted only for a caller
  // that expects the callback to be running; outside a callback a missing state means the task no
  // longer holds.
  return in_callback;
}
// A slot outside the graph holds nothing that is still running.
bool ra_retired_or_empty(const entity::ActorTasks& tasks, ActorTaskSlot slot) {
  // Three cases count as empty: no id in the slot, an id without a wrapper, and a wrapper without
  // state. The alive flag isn't consulted, so a leftover id alone doesn't spoil authentication.
  const auto id = tasks.task_in_slot(slot);
  if (!id) return true;
  const auto* wrapper = tasks.wrappers().find(*id);
  return wrapper == nullptr || !wrapper->state;
}

// Copies the slot, id and state of a task that the set-up has just published. Call it only after a
// successful set-up: an empty slot stops with the first message, and a task without state stops
// with the second.
PublishedRunAwayTask ra_published(const entity::ActorTasks& tasks, ActorTaskSlot slot, const char* in_slot,
                                  const char* retains) {
  const auto id = tasks.task_in_slot(slot);
  if (!id) qel_core::fatal_stop(in_slot);
  const auto* wrapper = tasks.wrappers().find(*id);
  if (wrapper == nullptr || !wrapper->state) qel_core::fatal_stop(retains);
  return {{slot, *id}, *wrapper->state};
}

// The commit, after a clean preflight. Changes only the parts.
OrdinaryType9RootRunAwayApplicationOutcome ra_commit(const OrdinaryType9RootWanderEntityFacts& facts,
                                                     const entity::EntityTypeRuntimeMetadata& metadata,
                                                     OrdinaryType9RootReselectionPlan plan,
                                                     OrdinaryType9RootRunAwayPredecessorParts& parts,
                                                     qel_formats::world_random::WorldRandom& random,
                                                     ordinary_type9_run_away_initializer::B6C0AllocationCheck check) {
  // The parts refer to the person's own storage, so writes through `p` and `axis` change the
  // person directly. There is no rollback, which is why the checks must all have passed before
  // this point.
  wander::OrdinaryType9RootWanderPredecessorParts& p = parts.common;
  // Kept as a local because it is needed up to three times: as the new context, as the basis of
  // the fallback, and as the owner's record of what was published.
  const BehaviorContextRuntime replacement = std::move(plan.replacement);
  plan.candidates = {};
  p.context = entity_collision_state::RetailOptional<BehaviorContextRuntime>::known(replacement);
  // Clears value bits whose content isn't known, so that an unknown bit reads as 0. With value
  // 0x28003 and known mask 0xFFFF, the value becomes 0x8003.
  p.state_word.value &= p.state_word.known_mask;
  auto* axis = parts.actor_common_axis.known_value();
  if (axis == nullptr) {
    qel_core::fatal_stop("internal error: entered unreachable code: root preflight retained actor common-axis storage");
  }
  if (!metadata.initializer) qel_core::fatal_stop("exact Type-9 metadata retains an initializer");
  // Only the low 16 bits are kept: 0x00012345 would store 0x2345. The rest of the axis descriptor
  // keeps what the predecessor left there.
  axis->raw_word_at_0x04 = static_cast<std::uint16_t>(metadata.initializer->raw_dword_at_0xcc);

  auto* animation = p.animation.known_value();
  actor_animation::ActorAnimationController no_controller;
  actor_animation::ActorAnimationController& controller = animation != nullptr && *animation ? **animation : no_controller;
  const actor_task_dispatcher::ResetAnimationOnCueRetirement reset{controller};
  // Tertiary has no place in the Run Away graph, and authentication later demands that it is empty
  // or retired, so it is cleared before the new tasks are set up.
  p.tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary, reset);

  auto* drive = p.sub_a.known_value();
  if (drive == nullptr || !*drive) {
    qel_core::fatal_stop("internal error: entered unreachable code: root preflight retained Sub-A custody");
  }
  // This is the first use of the random generator. The preflight isn't given it, so a refused plan
  // leaves the random sequence where it was.
  const auto setup = ordinary_type9_run_away_initializer::run_b6c0_setup(facts.position_raw(), p.tasks, **drive, metadata,
                                                                          random, check, false, &reset);
  // A refused set-up still counts as an applied outcome, not as an ApplicationFailure: the plan is
  // used up, and the person is left with the fallback context and three cleared slots. The axis
  // word written above stays.
  if (setup.refused) {
    BehaviorContextRuntime fallback = wander::initializer_failure_fallback_context(replacement);
    // The fallback context is built by the Wander code; the choice list source is then set from
    // the Run Away replacement, so that it carries over.
    fallback.choice_list_source = replacement.choice_list_source;
    p.context = entity_collision_state::RetailOptional<BehaviorContextRuntime>::known(std::move(fallback));
    const std::uint32_t known_before = p.state_word.known_mask;
    p.state_word.known_mask |= 0x68000u;
    // Bits 15, 17 and 18 become known and zero, while other bits keep their value only if they
    // were known before. Continuing with value 0x8003 and known mask 0xFFFF, the value ends as
    // 0x0003 and the mask as 0x6FFFF. The old mask is saved first because the line above widens
    // it.
    p.state_word.value = p.state_word.value & known_before & ~0x68000u;
    p.tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
    p.tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
    p.tasks.clear_slot_with_retirement(ActorTaskSlot::Primary);
    p.selected_kind = OrdinaryType9SelectedRuntimeKind::InitializerFailureFallbackPublished;
    return OrdinaryType9RootRunAwayInitializerFallbackPublished{setup.constructors, *setup.refused};
  }
  const ConstructorsByPhase& constructors = ordinary_type9_run_away_initializer::require_both_suffixes(setup);
  // Must equal the owner's default selected_kind, which isn't assigned below; authentication
  // compares the two.
  p.selected_kind = OrdinaryType9SelectedRuntimeKind::RunAwayAcquiringPublished;
  if (!p.tasks.task_in_slot(ActorTaskSlot::Secondary)) qel_core::fatal_stop("successful B6C0 publishes Secondary");
  OrdinaryType9RootRunAwayPublicationOwner owner;
  RunAwayAcquiringGraph graph;
  graph.secondary = ra_published(p.tasks, ActorTaskSlot::Secondary, "successful B6C0 publishes Secondary",
                                 "successful B6C0 retains Secondary state");
  graph.primary = ra_published(p.tasks, ActorTaskSlot::Primary, "successful B6C0 publishes Primary",
                               "successful B6C0 retains Primary state");
  owner.entity_id = facts.entity_id;
  owner.context = replacement;
  if (p.selected_components) owner.selected_components = *p.selected_components;
  owner.initial_behavior = facts.initial_behavior;
  // Axis and drive are copied after the set-up, so the owner records the new axis word and the
  // drive as the set-up left it, not the predecessor's values.
  owner.actor_common_axis = *axis;
  owner.sub_a = **drive;
  owner.graph = std::move(graph);
  return OrdinaryType9RootRunAwayPublished{std::move(owner), constructors};
}

}  // namespace

OrdinaryType9RootRunAwayPredecessorParts OrdinaryType9RootRunAwayPredecessorParts::of(entity::Entity& person) {
  // The result borrows from the person, who must outlive it; changing the parts changes the
  // person.
  return {wander::OrdinaryType9RootWanderPredecessorParts::of(person), person.actor_common_axis};
}

// The same comparison serves the entry check, the preflight and the later authentication, so a
// field added here tightens all three at once.
bool same_sub_a(const entity::SubAPropulsionRuntime& a, const entity::SubAPropulsionRuntime& b) {
  return a.target_speed_raw == b.target_speed_raw && a.direction_multiplier == b.direction_multiplier &&
         a.drive_scale_percent == b.drive_scale_percent;
}

Preflight preflight_root_run_away_plan(const OrdinaryType9RootReselectionPlan& plan) {
  // A missing program for the class is a broken build-time assumption and not a bad plan, so it
  // stops the program instead of returning an error.
  if (entity_behavior::behavior_program(RUN_AWAY_CLASS) == nullptr) {
    qel_core::fatal_stop("supported predecessor is statically audited");
  }
  if (!wander::root_selection_is_canonical(plan, RUN_AWAY_CLASS,
                                           ordinary_type9_initial_selection::OrdinaryType9InitializerKind::RunAway, 0)) {
    return ra_fail(ErrorKind::SelectionIsNotCanonicalRunAway);
  }
  if (!wander::replacement_context_is_canonical(plan, RUN_AWAY_CLASS)) {
    return ra_fail(ErrorKind::ReplacementContextIsNotCanonicalRunAway);
  }
  return {};
}

Preflight preflight_root_run_away_parts(const OrdinaryType9RootWanderEntityFacts& facts,
                                        const entity::EntityTypeRuntimeMetadata& metadata,
                                        const OrdinaryType9RootReselectionPlan& plan, const ExpectedTaskVisits& visits,
                                        const entity::SubAPropulsionRuntime& expected_sub_a,
                                        const OrdinaryType9RunAwayPredecessor& predecessor,
                                        const OrdinaryType9RootRunAwayPredecessorParts& parts) {
  // The shared checks run first and the plan's own checks last, so when several things are wrong
  // the error names the earliest in that order.
  if (auto shared = wander::preflight_root_predecessor_parts(facts, metadata, plan, visits, parts.common, predecessor.kind);
      !shared) {
    return ra_shared(shared.error());
  }
  const auto* axis = parts.actor_common_axis.known_value();
  // Even a Run Away predecessor, whose axis value isn't compared, needs known storage here,
  // because the commit writes into it and stops fatally without it.
  if (axis == nullptr) return ra_fail(ErrorKind::ActorCommonAxisUnresolved);
  // A Run Away predecessor has set the axis word itself.
  if (predecessor.kind != OrdinaryType9RootPredecessorKind::RunAway && *axis != predecessor.expected_axis) {
    auto fail = ra_fail(ErrorKind::PredecessorActorCommonAxisChanged);
    fail.error().expected_axis = predecessor.expected_axis;
    fail.error().actual_axis = *axis;
    return fail;
  }
  const auto* drive = parts.common.sub_a.known_value();
  // A missing drive and a changed one share this error kind. They can be told apart by
  // actual_sub_a, which is left empty when there is no drive.
  if (drive == nullptr || !*drive || !same_sub_a(**drive, expected_sub_a)) {
    auto fail = ra_fail(ErrorKind::PredecessorSubAChanged);
    fail.error().expected_sub_a = expected_sub_a;
    if (drive != nullptr && *drive) fail.error().actual_sub_a = **drive;
    return fail;
  }
  return preflight_root_run_away_plan(plan);
}

OrdinaryType9RootRunAwayApplication apply_ordinary_type9_root_run_away_from_predecessor_parts(
    const OrdinaryType9RootWanderEntityFacts& facts, const entity::EntityTypeRuntimeMetadata& metadata,
    OrdinaryType9RootReselectionPlan plan, const ExpectedTaskVisits& visits,
    const entity::SubAPropulsionRuntime& expected_sub_a, const OrdinaryType9RunAwayPredecessor& predecessor,
    OrdinaryType9RootRunAwayPredecessorParts parts, qel_formats::world_random::WorldRandom& random,
    ordinary_type9_run_away_initializer::B6C0AllocationCheck check) {
  // The preflight sees the plan by const reference, so it is still whole when the failure returns
  // it. It is moved into the commit only after the checks have passed.
  if (auto p = preflight_root_run_away_parts(facts, metadata, plan, visits, expected_sub_a, predecessor, parts); !p) {
    return ra_failed(std::move(plan), p.error());
  }
  return ra_commit(facts, metadata, std::move(plan), parts, random, check);
}

OrdinaryType9RootRunAwayApplication apply_ordinary_type9_root_run_away_from_predecessor(
    entity::Entity& person, const entity::EntityTypeRuntimeMetadata& metadata, OrdinaryType9RootReselectionPlan plan,
    const ExpectedTaskVisits& visits, const entity::SubAPropulsionRuntime& expected_sub_a,
    const OrdinaryType9RunAwayPredecessor& predecessor, qel_formats::world_random::WorldRandom& random) {
  // These early checks give the whole-person entry more exact errors than the parts path:
  // unresolved and absent contexts are separate kinds, and a missing drive is
  // SubARuntimeUnavailable, not PredecessorSubAChanged. They also come before the shared checks,
  // so a changed drive is reported ahead of, say, a changed model.
  if (person.behavior_context.is_unresolved()) return ra_failed(std::move(plan), ra_fail(ErrorKind::CurrentContextUnresolved).error());
  if (ra_known(person.behavior_context) == nullptr) {
    return ra_failed(std::move(plan), ra_fail(ErrorKind::CurrentContextAbsent).error());
  }
  if (!person.type9_selected_runtime_kind || !person.type9_pending_initial_selection) {
    return ra_failed(std::move(plan), ra_fail(ErrorKind::SelectedComponentRuntimeUnavailable).error());
  }
  const auto* drive = person.propulsion_runtime.known_value();
  if (drive == nullptr || !*drive) return ra_failed(std::move(plan), ra_fail(ErrorKind::SubARuntimeUnavailable).error());
  if (!same_sub_a(**drive, expected_sub_a)) {
    auto fail = ra_fail(ErrorKind::PredecessorSubAChanged).error();
    fail.expected_sub_a = expected_sub_a;
    fail.actual_sub_a = **drive;
    return ra_failed(std::move(plan), std::move(fail));
  }
  // Read before the commit. The owner later takes its entity id and initial behavior from these
  // facts.
  const OrdinaryType9RootWanderEntityFacts facts = OrdinaryType9RootWanderEntityFacts::from_entity(person);
  return apply_ordinary_type9_root_run_away_from_predecessor_parts(facts, metadata, std::move(plan), visits, expected_sub_a,
                                                                   predecessor, OrdinaryType9RootRunAwayPredecessorParts::of(person),
                                                                   random, nullptr);
}

// Compares everything except the tasks, so both graph checks can share it. Values are compared
// with the recorded copies, which means that a legitimate later change to the context, axis or
// drive also ends the match.
bool OrdinaryType9RootRunAwayPublicationOwner::authenticates_common(const entity::Entity& person) const {
  if (person.live != 1 || person.id != entity_id) return false;
  if (!(person.initial_behavior == initial_behavior)) return false;
  if (person.type9_birth_custody || person.class49_receipt) return false;
  const BehaviorContextRuntime* current = ra_known(person.behavior_context);
  if (current == nullptr || *current != context) return false;
  // The recorded selection is a plain value and the person's is optional, so a person without a
  // selection never matches, not even when the recorded one is all defaults.
  if (person.type9_pending_initial_selection != selected_components || person.type9_selected_runtime_kind != selected_kind) {
    return false;
  }
  const auto* axis = person.actor_common_axis.known_value();
  if (axis == nullptr || *axis != actor_common_axis) return false;
  const auto* drive = person.propulsion_runtime.known_value();
  if (drive == nullptr || !*drive || !same_sub_a(**drive, sub_a)) return false;
  // Each policy bit must be both known and equal. With mask 0x6 and bits 0x2, value 0x3 passes if
  // the known mask is 0x7, but fails if it is 0x2, since bit 2 is then unknown. The commit leaves
  // mask and bits at 0, which accepts any state flags.
  return (person.state_flags.value & state_policy_mask) == state_policy_bits &&
         (person.state_flags.known_mask & state_policy_mask) == state_policy_mask;
}

bool OrdinaryType9RootRunAwayPublicationOwner::authenticates_publication(const entity::Entity& person) const {
  if (!authenticates_common(person)) return false;
  const entity::ActorTasks& tasks = person.actor_tasks;
  if (const auto* acquiring = std::get_if<RunAwayAcquiringGraph>(&graph)) {
    return ra_task_holds(tasks, acquiring->secondary, false) && ra_task_holds(tasks, acquiring->primary, false) &&
           ra_retired_or_empty(tasks, ActorTaskSlot::Tertiary);
  }
  // The variant has two alternatives, so a graph that isn't acquiring is taken as fleeing. Here
  // Secondary must be empty or retired too, because only Primary belongs to that graph.
  const auto& fleeing = std::get<RunAwayFleeingGraph>(graph);
  return ra_task_holds(tasks, fleeing.primary, false) && ra_retired_or_empty(tasks, ActorTaskSlot::Secondary) &&
         ra_retired_or_empty(tasks, ActorTaskSlot::Tertiary);
}

bool OrdinaryType9RootRunAwayPublicationOwner::authenticates_acquiring_handoff_parts(const entity::Entity& person) const {
  const auto* acquiring = std::get_if<RunAwayAcquiringGraph>(&graph);
  if (acquiring == nullptr || !authenticates_common(person)) return false;
  const entity::ActorTasks& tasks = person.actor_tasks;
  // While the acquisition's callback runs, its in_callback flag is set, so
  // authenticates_publication returns false for the same person and this check is the one to use.
  // Outside the callback it is the other way round. A fleeing graph is refused above, since it has
  // no acquisition to hand off from.
  return ra_task_holds(tasks, acquiring->secondary, true) && ra_task_holds(tasks, acquiring->primary, false) &&
         ra_retired_or_empty(tasks, ActorTaskSlot::Tertiary);
}

}  // namespace qel_game::ordinary_type9_root_run_away_application
