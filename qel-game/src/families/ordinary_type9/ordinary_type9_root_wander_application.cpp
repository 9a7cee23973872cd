/*
 * Moves an ordinary type-9 person from its present root behaviour to Wander Near, in a read-only
 * preflight followed by a commit. The preflight compares the person with what the reselection plan
 * recorded and checks that context, style and task slots form the graph its selected kind calls
 * for. The commit then writes context, state word, tasks, drive and selected kind through
 * references into the person, so a refusal has to come before it starts. It ends either in a
 * wander task with a freshly drawn speed or, if the task allocation is refused, in a fallback with
 * no task. The published result carries copies of what was written, against which the person can
 * be checked later.
 */
#include "qel_game/families/ordinary_type9/ordinary_type9_root_wander_application.hpp"

#include <algorithm>

#include "qel_core/fatal.hpp"
#include "qel_game/families/main_base_abort/main_base_type9_abort.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_cargo.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_units.hpp"

namespace qel_game::ordinary_type9_root_wander_application {

namespace {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity::OrdinaryType9SelectedRuntimeKind;
using ErrorKind = OrdinaryType9RootWanderPreflightErrorKind;
using Failure = std::unexpected<OrdinaryType9RootWanderPreflightError>;
using Preflight = std::expected<void, OrdinaryType9RootWanderPreflightError>;
using entity_behavior::BehaviorContextRuntime;

constexpr std::uint32_t WANDER_CLASS = 6;
// Covers 0x4000 and 0x2000. Both bits must be known for a person to be accepted, but only 0x4000,
// the dying bit, must also be clear.
constexpr std::uint32_t ACTIVE_MODEL_BITS = 0x6000;
constexpr std::uint32_t DYING_BIT = 0x4000;
constexpr std::uint32_t MOTION_FROZEN = 0x08000000;

// `value` carries the offending number where there is one, such as the entity type or the selected
// kind, and stays 0 otherwise.
Failure rw_fail(ErrorKind kind, std::uint32_t value = 0) {
  OrdinaryType9RootWanderPreflightError e;
  e.kind = kind;
  e.value = value;
  return Failure(std::move(e));
}

// A missing program stops the game instead of refusing the person: the class numbers asked for
// here are fixed in the code, so no state of a person can cause it.
const entity_behavior::BehaviorProgram& rw_program(std::uint32_t class_id, const char* message) {
  const auto* program = entity_behavior::behavior_program(class_id);
  if (program == nullptr) qel_core::fatal_stop(message);
  return *program;
}
const entity_behavior::BehaviorProgram& rw_wander_program() {
  return rw_program(WANDER_CLASS, "class-6 Wander Near is statically audited");
}

// Gives null both for an unresolved context and for one known to be absent. A caller that reports
// the two differently has to ask `is_unresolved()` first. The pointer leads into the argument and
// lives no longer than it does.
const BehaviorContextRuntime* rw_known(
    const entity_collision_state::RetailOptional<BehaviorContextRuntime>& context) {
  const auto* known = context.known_value();
  return known != nullptr && *known ? &**known : nullptr;
}

// An empty slot holds no family, so the answer for it is false.
bool rw_holds(const entity::ActorTasks& tasks, ActorTaskSlot slot, ActorTaskRuntimeFamily family) {
  const ActorTaskRuntime* state = tasks.state_in_slot(slot);
  return state != nullptr && state->family() == family;
}
bool rw_empty(const entity::ActorTasks& tasks, ActorTaskSlot slot) { return !tasks.task_in_slot(slot); }

// Steps 1 to 7 of the full preflight, on the facts and the state word.
Preflight rw_person_checks(const OrdinaryType9RootWanderEntityFacts& facts,
                           const entity::EntityTypeRuntimeMetadata& metadata,
                           const entity_collision_state::RetailStateWord& state) {
  // The first check that fails names the error, so the order of these checks decides what a caller
  // sees when several things are wrong at once.
  if (!facts.live) return rw_fail(ErrorKind::EntityInactive);
  if (!main_base_type9_abort::exact_level_one_type9_metadata(metadata)) return rw_fail(ErrorKind::MetadataNotExact);
  if (facts.entity_type != 9) return rw_fail(ErrorKind::EntityTypeMismatch, facts.entity_type);
  if (!std::ranges::all_of(facts.model_slots, [](const auto& m) { return m == WANDER_PERSON_MODEL; })) {
    OrdinaryType9RootWanderPreflightError e;
    e.kind = ErrorKind::ModelSlotsMismatch;
    e.model_slots = facts.model_slots;
    return Failure(std::move(e));
  }
  // An active model that is not set is refused too, and is reported as 0.
  if (facts.active_model != WANDER_PERSON_MODEL) return rw_fail(ErrorKind::ActiveModelMismatch, facts.active_model.value_or(0));
  // An unknown bit refuses just as a dying person does: with a known mask of 0x4000 and a value of
  // 0, the person is not dying, but 0x2000 is unresolved and the check fails.
  if ((state.known_mask & ACTIVE_MODEL_BITS) != ACTIVE_MODEL_BITS || (state.value & DYING_BIT) != 0) {
    return rw_fail(ErrorKind::ActiveModelSlotUnresolvedOrDying);
  }
  if (facts.pending_initial_selection_present) return rw_fail(ErrorKind::PendingInitialSelectionStillPresent);
  if (facts.death_component_present) return rw_fail(ErrorKind::DeathComponentCustodyPresent);
  return {};
}

// The plan was chosen for the person as it then stood. If the snapshot differs now, the choice may
// no longer hold, so both snapshots go into the error for the caller to compare.
Preflight rw_snapshot_check(const OrdinaryType9RootReselectionPlan& plan, const intro2_type9::Candidate& actual) {
  if (actual == plan.person) return {};
  OrdinaryType9RootWanderPreflightError e;
  e.kind = ErrorKind::OwnerSnapshotChanged;
  e.expected_snapshot = plan.person;
  e.actual_snapshot = actual;
  return Failure(std::move(e));
}

Preflight rw_visits_check(const entity::ActorTasks& tasks, const ExpectedTaskVisits& visits) {
  if (!task_visits_hold(tasks, visits)) return rw_fail(ErrorKind::PredecessorTaskVisitsChanged);
  return {};
}

// The context and the slots are the graph the selected kind publishes.
Preflight rw_kind_check(OrdinaryType9SelectedRuntimeKind kind, const BehaviorContextRuntime& c,
                        const entity::ActorTasks& tasks) {
  using K = OrdinaryType9SelectedRuntimeKind;
  using F = ActorTaskRuntimeFamily;
  // A carried person is judged by the cargo code's own graph rule and leaves here, since the class
  // and style rules below have no entry for it.
  if (kind == K::Carried) {
    if (!ordinary_type9_cargo::carrying_graph_matches(tasks, c, WANDER_CLASS, 0)) {
      return rw_fail(ErrorKind::PredecessorTaskGraphMismatch);
    }
    return {};
  }
  std::uint32_t class_id = 0;
  const char* message = "";
  // Picks the behaviour class whose program the context must name. A kind without an entry, the
  // initializer-failure fallback among them, is refused here.
  switch (kind) {
    case K::RunAwayAcquiringPublished:
    case K::RunAwayFleeingPublished: class_id = 10, message = "Run Away is statically audited"; break;
    case K::AttractAttentionPublished:
    case K::AttractAttentionTargetRoutePublished: class_id = 45, message = "Attract Attention is statically audited"; break;
    case K::WanderNearPublished: class_id = 6, message = "Wander Near is statically audited"; break;
    case K::GoToJobPublished: class_id = 54, message = "Go-To-Job is statically audited"; break;
    default: return rw_fail(ErrorKind::UnsupportedSelectedComponentKind, static_cast<std::uint32_t>(kind));
  }
  const entity_behavior::BehaviorProgram& program = rw_program(class_id, message);
  const auto* source = c.choice_list_source.known_value();
  if (c.descriptor != entity_behavior::BehaviorDescriptorIdentity::named(program) || source == nullptr ||
      *source != entity_behavior::BehaviorChoiceListSource::type_default()) {
    return rw_fail(ErrorKind::PredecessorContextDoesNotMatchSelectedKind);
  }
  // Fleeing and the route to an attraction target are the second stage of their behaviours: same
  // class and program, but style 1 in place of the program's initial style.
  const bool second_style = kind == K::RunAwayFleeingPublished || kind == K::AttractAttentionTargetRoutePublished;
  const entity_behavior::BehaviorStyle* style =
      second_style ? entity_behavior::audited_behavior_style(class_id, 1) : &program.initial_style;
  const std::uint32_t index = second_style ? 1 : program.initial_style_table_index_raw;
  const auto* active = c.active_style.audited();
  // A wrong or unaudited style is reported as a graph mismatch, whereas a wrong descriptor or
  // choice list above is a context mismatch. `style` can be null only through the lookup of style
  // 1.
  if (style == nullptr || active == nullptr || *active != *style || c.style_table_index_raw_at_0x10 != index) {
    return rw_fail(ErrorKind::PredecessorTaskGraphMismatch);
  }
  const auto P = ActorTaskSlot::Primary, S = ActorTaskSlot::Secondary, T = ActorTaskSlot::Tertiary;
  // Stays false unless the layout for the kind matches in all three slots, so a surplus task is
  // refused just like a missing one.
  bool graph = false;
  switch (kind) {
    case K::RunAwayAcquiringPublished:
      graph = rw_holds(tasks, P, F::SharedRetarget) && rw_holds(tasks, S, F::TargetAcquisition) && rw_empty(tasks, T);
      break;
    case K::RunAwayFleeingPublished:
      graph = rw_holds(tasks, P, F::RunAway) && rw_empty(tasks, S) && rw_empty(tasks, T);
      break;
    case K::AttractAttentionPublished:
      // The one layout with a choice: Secondary may hold a candidate task or be empty, while the
      // shared retarget and the cue must both be there.
      graph = rw_holds(tasks, P, F::SharedRetarget) &&
              (rw_empty(tasks, S) || rw_holds(tasks, S, F::AttractAttentionCandidate)) &&
              rw_holds(tasks, T, F::AttractAttentionCue);
      break;
    case K::AttractAttentionTargetRoutePublished:
      graph = rw_holds(tasks, P, F::AttractAttentionTargetRoute) && rw_empty(tasks, S) && rw_empty(tasks, T);
      break;
    case K::WanderNearPublished:
      graph = rw_holds(tasks, P, F::OrdinaryType9Wander) && rw_empty(tasks, S) && rw_empty(tasks, T);
      break;
    case K::GoToJobPublished:
      graph = rw_holds(tasks, P, F::GoToJob) && rw_empty(tasks, S) && rw_empty(tasks, T);
      break;
    default: break;
  }
  if (!graph) return rw_fail(ErrorKind::PredecessorTaskGraphMismatch);
  return {};
}

// Compares what is known as well as the value: two unresolved values are equal, while an
// unresolved one and a known 5 are not. The values are read only once both sides have proved to be
// known.
template <class T>
bool rw_same_state(const entity_collision_state::RetailRuntimeValue<T>& a,
                   const entity_collision_state::RetailRuntimeValue<T>& b) {
  return a.is_unresolved() == b.is_unresolved() && (a.is_unresolved() || *a.known_value() == *b.known_value());
}

// The commit, after every preflight passed. Changes only the parts.
OrdinaryType9RootWanderOutcome rw_commit(const OrdinaryType9RootWanderEntityFacts& facts,
                                         const entity::EntityTypeRuntimeMetadata& metadata,
                                         OrdinaryType9RootReselectionPlan plan, OrdinaryType9RootWanderPredecessorParts& parts,
                                         AllocationCheck check, qel_formats::world_random::WorldRandom& random) {
  // Written first, while `plan` still owns the replacement. If the allocation is refused below,
  // this context is overwritten by the fallback made from the same replacement.
  parts.context = entity_collision_state::RetailOptional<BehaviorContextRuntime>::known(plan.replacement);
  plan.candidates = {};
  // The mask is widened before the value is computed, because the next line keeps only known bits;
  // in the other order, wander bits that were unknown until now would be dropped. Bits that remain
  // unknown are stored as 0.
  parts.state_word.known_mask |= WANDER_STATE_MASK;
  parts.state_word.value = ((parts.state_word.value & ~MOTION_FROZEN) | WANDER_STATE_VALUE) & parts.state_word.known_mask;

  const auto* descriptor = metadata.propulsion.known_value();
  if (descriptor == nullptr || !*descriptor) {
    qel_core::fatal_stop("internal error: entered unreachable code: exact Type-9 metadata retains Sub-A");
  }
  const auto base = static_cast<std::int16_t>((*descriptor)->target_speed_base_raw);
  // Packs the start data of the task into one word: position in the low 48 bits, base speed in the
  // top 16. The allocation check receives this word, and the task's target position is unpacked
  // from it further down.
  const std::uint64_t suffix = facts.position_raw() | std::uint64_t{static_cast<std::uint16_t>(base)} << 48;

  auto* animation = parts.animation.known_value();
  actor_animation::ActorAnimationController no_controller;
  // An empty local controller takes the reset when the person has no known one. The preflight
  // insists on a matching controller whenever a slot holds a cue, so a real cue does not lose its
  // reset this way.
  actor_animation::ActorAnimationController& controller = animation != nullptr && *animation ? **animation : no_controller;
  const actor_task_dispatcher::ResetAnimationOnCueRetirement reset{controller};
  // Tertiary and Secondary are emptied before the allocation is tried, so they are empty in both
  // outcomes. Primary keeps its old task until the outcome is known.
  parts.tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary, reset);
  parts.tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary, reset);

  // True means refused. This comes before the random draw, so a refusal leaves the generator where
  // it was.
  if (check(suffix)) {
    // The allocation was refused: the person runs no task at all.
    parts.context = entity_collision_state::RetailOptional<BehaviorContextRuntime>::known(
        initializer_failure_fallback_context(plan.replacement));
    // The three bits of 0x68000 are cleared and then marked known, so they end as known zeros even
    // if they were unresolved before.
    parts.state_word.value = parts.state_word.value & parts.state_word.known_mask & ~0x68000u;
    parts.state_word.known_mask |= 0x68000u;
    parts.tasks.clear_slot_with_retirement(ActorTaskSlot::Primary);
    parts.selected_kind = OrdinaryType9SelectedRuntimeKind::InitializerFailureFallbackPublished;
    return OrdinaryType9WanderInitializerFailure{2, ActorTaskSlot::Primary};
  }

  // The single draw of a successful commit. Replays depend on the count, so another draw here
  // would shift the results that come after it.
  const std::uint32_t state = random.next();
  // Adds up to just under a tenth of the base, scaled by the top byte of the draw, with the
  // division cutting off the fraction. For a base of 250, a byte of 0 gives 250, 128 gives 250 +
  // 32000 / 2560 = 262, and 255 gives 250 + 63750 / 2560 = 274. The product of a 16-bit base and a
  // byte fits in 32 bits.
  const std::int32_t speed = base + static_cast<std::int32_t>(base * static_cast<std::int32_t>(state >> 24) / 2560);
  // Points into the parts, so the writes below reach the person's own drive. The preflight by
  // parts does not look at the drive: whoever enters that way must supply one that is known and
  // present, or the game stops here.
  auto* sub_a = parts.sub_a.known_value();
  if (sub_a == nullptr || !*sub_a) {
    qel_core::fatal_stop("internal error: entered unreachable code: full-entity preflight retained Sub-A custody");
  }
  (**sub_a).target_speed_raw = entity_collision_state::RetailRuntimeValue<std::int32_t>::known(speed);
  (**sub_a).direction_multiplier = 1.0f;
  OrdinaryType9WanderTaskState wander;
  wander.private_state.tracked_entity_handle = 0;
  wander.private_state.direction = 1;
  wander.private_state.reversal_timer_ms = 0;
  // The target starts at the person's own position, taken from the low three words of `suffix`. A
  // suffix of 0x00FA3E4000004E80 gives the target {0x4E80, 0, 0x3E40}, with the base 250 left in
  // the top word.
  wander.private_state.target_position_raw = {static_cast<std::int16_t>(suffix), static_cast<std::int16_t>(suffix >> 16),
                                              static_cast<std::int16_t>(suffix >> 32)};
  // Retires the previous Primary task and installs the wander in one step. The id returned is what
  // the publication owner later uses to recognise this very task.
  const actor_task_owner::ActorTaskId id = parts.tasks.replace_prepared_with_retirement(
      ActorTaskSlot::Primary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::OrdinaryType9Wander>(wander), reset);
  parts.selected_kind = OrdinaryType9SelectedRuntimeKind::WanderNearPublished;

  const auto primary = parts.tasks.task_in_slot(ActorTaskSlot::Primary);
  if (!primary) qel_core::fatal_stop("successful class-6 setup publishes Primary");
  // Read back from the slot instead of reusing `wander`, so the copy kept by the owner is the
  // state that was really installed.
  const ActorTaskRuntime* installed = parts.tasks.state_in_slot(ActorTaskSlot::Primary);
  const auto* installed_wander =
      installed != nullptr ? installed->get_if<ActorTaskRuntimeFamily::OrdinaryType9Wander>() : nullptr;
  if (installed_wander == nullptr) {
    qel_core::fatal_stop("internal error: entered unreachable code: successful class-6 setup publishes Wander Primary");
  }
  // Holds copies, not references. They stay as they were at publication, which is what lets
  // `authenticates_publication` notice a later change in the person.
  OrdinaryType9RootWanderPublicationOwner owner;
  owner.published_context = *rw_known(parts.context);
  owner.sub_a = **sub_a;
  owner.selected_components = *parts.selected_components;
  owner.selected_kind = OrdinaryType9SelectedRuntimeKind::WanderNearPublished;
  owner.primary_task_id = id;
  owner.wander = *installed_wander;
  owner.entity_id = facts.entity_id;
  // Returns the speed and the upper half of the draw. For a draw of 0x80123456 that half is
  // 0x8012, whose high byte 0x80 is the one that scaled the speed.
  return OrdinaryType9RootWanderPublished{std::move(owner),
                                          {speed, static_cast<std::uint16_t>(state >> 16)}};
}

}  // namespace

// Copies the fields the commit does not write, so they remain valid beside parts that refer to the
// same person.
OrdinaryType9RootWanderEntityFacts OrdinaryType9RootWanderEntityFacts::from_entity(const entity::Entity& person) {
  OrdinaryType9RootWanderEntityFacts f;
  f.model_slots = person.model_slots;
  f.active_model = person.active_model;
  f.entity_id = person.id;
  f.entity_type = person.entity_type;
  f.capability_flags = person.capability_flags;
  // The first coordinate goes into the low half and the second into the high half: words 0x4E80
  // and 0x0010 become 0x00104E80.
  f.position_xy = std::uint32_t{ordinary_type9_units::raw_coordinate_word(person.position[0])} |
                  std::uint32_t{ordinary_type9_units::raw_coordinate_word(person.position[1])} << 16;
  f.position_z = ordinary_type9_units::raw_coordinate_word(person.position[2]);
  f.live = person.live == 1;
  // Read from the birth custody, not from the similarly named `type9_pending_initial_selection`.
  // That other field holds the selected components and has to be present for a person to pass,
  // while this flag has to be false.
  f.pending_initial_selection_present = person.type9_birth_custody.has_value();
  f.death_component_present = person.class49_receipt.has_value();
  f.initial_behavior = person.initial_behavior;
  f.actor_common_axis = person.actor_common_axis;
  return f;
}

// Rebuilds the candidate the planner would have seen, from facts and parts alone, for callers that
// hold no whole entity. It must fill the fields just as `intro2_type9::candidate` does, or the
// comparison with the plan's snapshot fails for an unchanged person.
intro2_type9::Candidate owner_snapshot_of(const OrdinaryType9RootWanderEntityFacts& facts,
                                          const OrdinaryType9RootWanderPredecessorParts& parts) {
  intro2_type9::Candidate actual;
  const auto* attached = parts.attached_entity.known_value();
  actual.type_flag_word = facts.capability_flags;
  // Keeps three cases apart: 2 for an unresolved attachment, 1 for an attached entity and 0 for
  // none. The handle is stored only in case 1 and is 0 in the others.
  actual.relation_state = attached == nullptr ? 2 : *attached ? 1 : 0;
  actual.relation_value = attached != nullptr && *attached ? **attached : 0;
  actual.id = facts.entity_id;
  // A constant, because the person checks that run before the comparison have already refused
  // other types.
  actual.entity_type = 9;
  actual.state_word = parts.state_word.value;
  actual.state_mask = parts.state_word.known_mask;
  actual.position_xy = facts.position_xy;
  actual.position_z = facts.position_z;
  actual.marker = 0;
  return actual;
}

// Equal ids are not enough: each occupied slot must also have a wrapper that is alive and not
// inside its callback. A task that is running right now therefore blocks the transition that would
// retire it.
bool task_visits_hold(const entity::ActorTasks& tasks, const ExpectedTaskVisits& visits) {
  if (task_visits_of(tasks) != visits) return false;
  for (const ActorTaskSlot slot : actor_task_owner::ACTOR_TASK_SLOTS) {
    const auto id = tasks.task_in_slot(slot);
    if (!id) continue;
    const auto* wrapper = tasks.wrappers().find(*id);
    if (wrapper == nullptr || !wrapper->flags.alive || wrapper->flags.in_callback) return false;
  }
  return true;
}

ExpectedTaskVisits task_visits_of(const entity::ActorTasks& tasks) {
  ExpectedTaskVisits visits;
  for (std::size_t i = 0; i < 3; ++i) {
    const auto id = tasks.task_in_slot(actor_task_owner::ACTOR_TASK_SLOTS[i]);
    // An empty slot is written as {0, 3}. Real slots use the indices 0 to 2, so 3 cannot be
    // mistaken for one, even by a task whose id is 0. With task 7 in the first listed slot alone,
    // the result is {7, 0}, {0, 3}, {0, 3}.
    visits[i] = id ? ExpectedTaskVisit{*id, i} : ExpectedTaskVisit{0, 3};
  }
  return visits;
}

// Binds the parts to the person's own fields, so a commit through them changes the person directly
// and the person must outlive them. The initializers are matched by position and have to follow
// the order in which the members are declared.
OrdinaryType9RootWanderPredecessorParts OrdinaryType9RootWanderPredecessorParts::of(entity::Entity& person) {
  return {person.actor_animation_runtime,       person.state_flags,          person.attached_entity_handle,
          person.actor_tasks,                   person.type9_pending_initial_selection,
          person.type9_selected_runtime_kind,   person.propulsion_runtime,   person.behavior_context};
}

// Accepts only a weighted choice that agrees in initializer, choice index and program. The
// programs are compared by content, so a plan may refer to an equal copy.
bool root_selection_is_canonical(const OrdinaryType9RootReselectionPlan& plan, std::uint32_t class_id,
                                 ordinary_type9_initial_selection::OrdinaryType9InitializerKind identity,
                                 std::uint64_t choice_index) {
  const entity_behavior::BehaviorProgram* program = entity_behavior::behavior_program(class_id);
  const auto* weighted = std::get_if<ordinary_type9_root_reselection::OrdinaryType9RootSelection::Weighted>(&plan.selection.choice);
  return program != nullptr && weighted != nullptr && weighted->initializer_identity == identity &&
         weighted->selection.choice_index == choice_index && weighted->selection.program != nullptr &&
         *weighted->selection.program == *program;
}

bool replacement_context_is_canonical(const OrdinaryType9RootReselectionPlan& plan, std::uint32_t class_id) {
  const entity_behavior::BehaviorProgram* program = entity_behavior::behavior_program(class_id);
  if (program == nullptr) return false;
  const BehaviorContextRuntime& r = plan.replacement;
  // The replacement is measured against the plan's own current context, so a plan without a known
  // one cannot be canonical.
  const BehaviorContextRuntime* c = rw_known(plan.current);
  const auto* source = r.choice_list_source.known_value();
  const auto* style = r.active_style.audited();
  return r.descriptor == entity_behavior::BehaviorDescriptorIdentity::named(*program) && style != nullptr &&
         *style == program->initial_style && source != nullptr &&
         *source == entity_behavior::BehaviorChoiceListSource::type_default() &&
         r.style_table_index_raw_at_0x10 == program->initial_style_table_index_raw && c != nullptr &&
         rw_same_state(r.target_handle_at_0x08, c->target_handle_at_0x08) &&
         rw_same_state(r.auxiliary_word_at_0x0c, c->auxiliary_word_at_0x0c);
}

Preflight preflight_root_wander_plan(const OrdinaryType9RootReselectionPlan& plan) {
  (void)rw_wander_program();
  // 3 is the position of the wander entry in the choice list; the same initializer reached through
  // another entry is refused.
  if (!root_selection_is_canonical(plan, WANDER_CLASS, ordinary_type9_initial_selection::OrdinaryType9InitializerKind::Wander, 3)) {
    return rw_fail(ErrorKind::SelectionIsNotCanonicalWander);
  }
  if (!replacement_context_is_canonical(plan, WANDER_CLASS)) return rw_fail(ErrorKind::ReplacementContextIsNotCanonicalWander);
  return {};
}

// Only the retirement of a cue resets the animation, so the controller matters just when a slot
// holds one. Without a cue, an unknown or absent controller is accepted.
bool cue_retirement_animation_available(
    const entity::ActorTasks& tasks,
    const entity_collision_state::RetailOptional<actor_animation::ActorAnimationController>& animation,
    const entity::EntityTypeRuntimeMetadata& metadata) {
  for (const ActorTaskSlot slot : actor_task_owner::ACTOR_TASK_SLOTS) {
    if (rw_holds(tasks, slot, ActorTaskRuntimeFamily::AttractAttentionCue)) return animation_matches_metadata(animation, metadata);
  }
  return true;
}

bool animation_matches_metadata(
    const entity_collision_state::RetailOptional<actor_animation::ActorAnimationController>& animation,
    const entity::EntityTypeRuntimeMetadata& metadata) {
  const auto* descriptor = metadata.actor_animation.known_value();
  const auto* controller = animation.known_value();
  if (descriptor == nullptr || !*descriptor || controller == nullptr || !*controller) return false;
  const auto& d = **descriptor;
  const auto& bytes = (**controller).descriptor;
  // Reads a 16-bit word stored low byte first: bytes 0x34, 0x12 give 0x1234. Three such words fill
  // bytes 0 to 5, and bytes 6 and 7 are compared singly.
  const auto word = [&](std::size_t at) { return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8); };
  return word(0) == d.capability_bit_3_sound_id && word(2) == d.capability_mask_0x201_sound_id &&
         word(4) == d.attention_stop_sound_id && bytes[6] == d.variable_binding && bytes[7] == d.frames_per_direction;
}

// Takes the context by value and replaces only the descriptor, choice list and style fields. The
// target handle and the auxiliary word therefore survive from the replacement, which had them from
// the old context.
BehaviorContextRuntime initializer_failure_fallback_context(BehaviorContextRuntime fallback) {
  fallback.descriptor = entity_behavior::BehaviorDescriptorIdentity::initializer_failure_fallback();
  fallback.choice_list_source =
      entity_collision_state::RetailRuntimeValue<entity_behavior::BehaviorChoiceListSource>::known({});
  fallback.active_style = {entity_behavior::InitializerFailureFallback{}};
  fallback.style_table_index_raw_at_0x10 = 0;
  return fallback;
}

Preflight preflight_root_wander(const entity::Entity& person, const entity::EntityTypeRuntimeMetadata& metadata,
                                const OrdinaryType9RootReselectionPlan& plan, const ExpectedTaskVisits& visits) {
  const OrdinaryType9RootWanderEntityFacts facts = OrdinaryType9RootWanderEntityFacts::from_entity(person);
  if (auto p = rw_person_checks(facts, metadata, person.state_flags); !p) return p;
  if (auto p = rw_snapshot_check(plan, intro2_type9::candidate(person)); !p) return p;
  // Asked before `rw_known`, which would turn an unresolved context into an absent one and so
  // report the wrong error.
  if (person.behavior_context.is_unresolved()) return rw_fail(ErrorKind::CurrentContextUnresolved);
  const BehaviorContextRuntime* context = rw_known(person.behavior_context);
  if (context == nullptr) return rw_fail(ErrorKind::CurrentContextAbsent);
  const BehaviorContextRuntime* expected = rw_known(plan.current);
  if (expected == nullptr || *expected != *context) return rw_fail(ErrorKind::CurrentContextChanged);
  // From here on both fields can be dereferenced; the kind is read just below.
  if (!person.type9_pending_initial_selection || !person.type9_selected_runtime_kind) {
    return rw_fail(ErrorKind::SelectedComponentRuntimeUnavailable);
  }
  const auto kind = *person.type9_selected_runtime_kind;
  // Kinds above 6 are turned away ahead of the visits check, so they are reported as unsupported
  // even when the task visits have changed as well.
  if (static_cast<std::uint32_t>(kind) > 6) {
    return rw_fail(ErrorKind::UnsupportedSelectedComponentKind, static_cast<std::uint32_t>(kind));
  }
  if (auto p = rw_visits_check(person.actor_tasks, visits); !p) return p;
  if (auto p = rw_kind_check(kind, *context, person.actor_tasks); !p) return p;
  const auto* drive = person.propulsion_runtime.known_value();
  if (drive == nullptr || !*drive) return rw_fail(ErrorKind::SubARuntimeUnavailable);
  return preflight_root_wander_plan(plan);
}

Preflight preflight_root_predecessor_parts(const OrdinaryType9RootWanderEntityFacts& facts,
                                           const entity::EntityTypeRuntimeMetadata& metadata,
                                           const OrdinaryType9RootReselectionPlan& plan, const ExpectedTaskVisits& visits,
                                           const OrdinaryType9RootWanderPredecessorParts& parts,
                                           std::optional<OrdinaryType9RootPredecessorKind> predecessor) {
  // The whole-person preflight does not ask this question. It comes first here, so a cue without a
  // usable controller is reported before anything about the person.
  if (!cue_retirement_animation_available(parts.tasks, parts.animation, metadata)) {
    return rw_fail(ErrorKind::ActorAnimationRuntimeUnavailable);
  }
  if (auto p = rw_person_checks(facts, metadata, parts.state_word); !p) return p;
  if (auto p = rw_snapshot_check(plan, owner_snapshot_of(facts, parts)); !p) return p;
  const BehaviorContextRuntime* context = rw_known(parts.context);
  const BehaviorContextRuntime* expected = rw_known(plan.current);
  // Unlike the whole-person preflight, this one reports an unresolved, an absent and a changed
  // context all as changed.
  if (context == nullptr || expected == nullptr || *expected != *context) return rw_fail(ErrorKind::CurrentContextChanged);
  // A kind that was never set is treated like the fallback. Both, and a person without selected
  // components, are refused with the value 7.
  const auto kind = parts.selected_kind.value_or(OrdinaryType9SelectedRuntimeKind::InitializerFailureFallbackPublished);
  if (kind == OrdinaryType9SelectedRuntimeKind::InitializerFailureFallbackPublished || !parts.selected_components) {
    return rw_fail(ErrorKind::UnsupportedSelectedComponentKind, 7);
  }
  // Without a predecessor given, this test is skipped and `rw_kind_check` alone decides which
  // kinds are accepted.
  if (predecessor && !selected_kind_fits(*predecessor, kind)) {
    return rw_fail(ErrorKind::UnsupportedSelectedComponentKind, static_cast<std::uint32_t>(kind));
  }
  if (auto p = rw_visits_check(parts.tasks, visits); !p) return p;
  return rw_kind_check(kind, *context, parts.tasks);
}

Preflight preflight_root_wander_parts(const OrdinaryType9RootWanderEntityFacts& facts,
                                      const entity::EntityTypeRuntimeMetadata& metadata,
                                      const OrdinaryType9RootReselectionPlan& plan, const ExpectedTaskVisits& visits,
                                      const OrdinaryType9RootWanderPredecessorParts& parts) {
  if (auto p = preflight_root_predecessor_parts(facts, metadata, plan, visits, parts, std::nullopt); !p) return p;
  return preflight_root_wander_plan(plan);
}

// Says which published kinds a named predecessor may stand at. Run Away and Attract Attention have
// two, one for each stage; the fallback kind fits none of them.
bool selected_kind_fits(OrdinaryType9RootPredecessorKind predecessor, OrdinaryType9SelectedRuntimeKind kind) {
  using K = OrdinaryType9SelectedRuntimeKind;
  switch (predecessor) {
    case OrdinaryType9RootPredecessorKind::Carrying: return kind == K::Carried;
    case OrdinaryType9RootPredecessorKind::RunAway:
      return kind == K::RunAwayAcquiringPublished || kind == K::RunAwayFleeingPublished;
    case OrdinaryType9RootPredecessorKind::GoToJob: return kind == K::GoToJobPublished;
    case OrdinaryType9RootPredecessorKind::Wander: return kind == K::WanderNearPublished;
    case OrdinaryType9RootPredecessorKind::AttractAttention:
      return kind == K::AttractAttentionPublished || kind == K::AttractAttentionTargetRoutePublished;
  }
  return false;
}

std::expected<OrdinaryType9RootWanderPublished, OrdinaryType9RootWanderApplicationFailure>
apply_ordinary_type9_root_wander(entity::Entity& person, const entity::EntityTypeRuntimeMetadata& metadata,
                                 OrdinaryType9RootReselectionPlan plan, const ExpectedTaskVisits& visits,
                                 qel_formats::world_random::WorldRandom& random) {
  // The plan is moved into the failure, so the caller gets it back and can use it again. The same
  // holds for the second refusal below.
  if (auto p = preflight_root_wander(person, metadata, plan, visits); !p) {
    return std::unexpected(OrdinaryType9RootWanderApplicationFailure{std::move(plan), p.error()});
  }
  const OrdinaryType9RootWanderEntityFacts facts = OrdinaryType9RootWanderEntityFacts::from_entity(person);
  if (!person.type9_pending_initial_selection) qel_core::fatal_stop("full-entity preflight retained selected component custody");
  if (rw_known(person.behavior_context) == nullptr) {
    qel_core::fatal_stop("internal error: entered unreachable code: full-entity preflight retained behavior-context custody");
  }
  // The parts preflight reads the person's own pieces in place, so a refusal
  // there leaves the person exactly as it was.
  OrdinaryType9RootWanderPredecessorParts parts = OrdinaryType9RootWanderPredecessorParts::of(person);
  // Not a mere repeat: the preflight by parts adds the animation check for a cue. The commit
  // cannot be undone, so both have to pass before it.
  if (auto p = preflight_root_wander_parts(facts, metadata, plan, visits, parts); !p) {
    return std::unexpected(OrdinaryType9RootWanderApplicationFailure{std::move(plan), p.error()});
  }
  auto outcome = rw_commit(facts, metadata, std::move(plan), parts, grants_every_allocation, random);
  // The check passed to the commit grants the allocation, so the outcome is the published one;
  // `std::get` would throw on the other.
  return std::get<OrdinaryType9RootWanderPublished>(std::move(outcome));
}

std::expected<OrdinaryType9RootWanderOutcome, OrdinaryType9RootWanderApplicationFailure>
apply_ordinary_type9_root_wander_parts(const OrdinaryType9RootWanderEntityFacts& facts,
                                       const entity::EntityTypeRuntimeMetadata& metadata,
                                       OrdinaryType9RootReselectionPlan plan, const ExpectedTaskVisits& visits,
                                       OrdinaryType9RootWanderPredecessorParts parts, AllocationCheck check,
                                       qel_formats::world_random::WorldRandom& random) {
  // Only the preflight gives an error and returns the plan. A refused allocation comes back as a
  // normal outcome, with the plan consumed and the person already in the fallback.
  if (auto p = preflight_root_wander_parts(facts, metadata, plan, visits, parts); !p) {
    return std::unexpected(OrdinaryType9RootWanderApplicationFailure{std::move(plan), p.error()});
  }
  return rw_commit(facts, metadata, std::move(plan), parts, check, random);
}

// Tells whether the person still stands exactly as the commit left it. It holds from publication
// until something it compares is written, so it proves a fresh publication and not merely that the
// person is wandering.
bool OrdinaryType9RootWanderPublicationOwner::authenticates_publication(const entity::Entity& person) const {
  if (person.id != entity_id || person.live != 1) return false;
  const BehaviorContextRuntime* context = rw_known(person.behavior_context);
  if (context == nullptr || *context != published_context) return false;
  if (person.type9_pending_initial_selection != selected_components || person.type9_selected_runtime_kind != selected_kind) {
    return false;
  }
  const auto* drive = person.propulsion_runtime.known_value();
  // Compares just the target speed, direction multiplier and scale percent; a change elsewhere in
  // the drive does not break the proof.
  if (drive == nullptr || !*drive || !rw_same_state((**drive).target_speed_raw, sub_a.target_speed_raw) ||
      (**drive).direction_multiplier != sub_a.direction_multiplier ||
      (**drive).drive_scale_percent != sub_a.drive_scale_percent) {
    return false;
  }
  // The bits inside the mask must all be known and have the published value. Bits outside it are
  // free to change.
  if ((person.state_flags.known_mask & state_mask) != state_mask || (person.state_flags.value & state_mask) != state_value) {
    return false;
  }
  if (person.type9_birth_custody || person.class49_receipt) return false;
  // The Primary slot must hold the same task id, so another wander task installed later does not
  // pass, even if its state is equal.
  if (person.actor_tasks.task_in_slot(ActorTaskSlot::Primary) != primary_task_id ||
      person.actor_tasks.task_in_slot(ActorTaskSlot::Secondary) || person.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary)) {
    return false;
  }
  const auto* wrapper = person.actor_tasks.wrappers().find(primary_task_id);
  if (wrapper == nullptr || !wrapper->flags.alive || wrapper->flags.in_callback || !wrapper->state) return false;
  const auto* state = wrapper->state->get_if<ActorTaskRuntimeFamily::OrdinaryType9Wander>();
  // The private state is compared too: once the task moves its reversal timer or its target, the
  // proof fails.
  return state != nullptr && *state == wander;
}

}  // namespace qel_game::ordinary_type9_root_wander_application
