/*
 * Issues, checks and runs the tasks behind a type 9 entity's Attract Attention behaviour. In the
 * initial context a local wander holds Primary, a Candidate may hold Secondary and a Cue holds
 * Tertiary; in the target-route context a route holds Primary alone. The issue functions turn a
 * fresh task graph into an owner, a record of task ids and copied context values, and the validate
 * functions later compare that record with the entity and report the first disagreement. The
 * route's tick runs its preflight, opens the task's callback window, judges the target from
 * snapshots, calls the mover, closes the window and then continues, transitions or blocks.
 */
#include "qel_game/families/ordinary_type9/attract_attention.hpp"

#include <algorithm>

#include "qel_core/fatal.hpp"
#include "qel_game/families/main_base_abort/level_one_metadata.hpp"
#include "qel_game/families/main_base_abort/main_base_type9_abort.hpp"
#include "qel_game/families/ordinary_type9/person_record.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_root_wander_application.hpp"

namespace qel_game::attract_attention {

namespace {

using actor_task_dispatcher::ActorTaskRuntimeFamily;
using entity::OrdinaryType9SelectedRuntimeKind;
using entity_behavior::BehaviorContextRuntime;
using F = ActorTaskRuntimeFamily;
using CandidateKind = OrdinaryType9AttractAttentionCandidateTickErrorKind;
using CueKind = OrdinaryType9AttractAttentionCuePreflightErrorKind;

// Tested in the target's known mask before its value, so an unknown dying bit is reported as
// unresolved and not read as clear.
constexpr std::uint32_t DYING = 0x4000;
// Read on the moving entity, not on its target, once a route has ended; it decides whether the
// owner is handed back with the transition.
constexpr std::uint32_t TRANSITION_GATE = 0x1000;

// Returns a bare std::unexpected, which converts to the expected type of each caller whatever its
// success value is, so validation and issuing share this helper.
std::unexpected<OrdinaryType9AttractAttentionCandidateTickError> candidate_fails(CandidateKind kind,
                                                                                std::uint32_t expected = 0,
                                                                                std::uint32_t actual = 0) {
  return std::unexpected(OrdinaryType9AttractAttentionCandidateTickError{kind, expected, actual});
}
// The second error field is fixed at 0 here, so a failure that must report an expected value has
// to build its error in full, as the entity id check in validate_cue_owner does.
std::unexpected<OrdinaryType9AttractAttentionCuePreflightError> cue_fails(CueKind kind, std::uint32_t actual = 0,
                                                                          std::optional<ActorTaskSlot> slot = {}) {
  return std::unexpected(OrdinaryType9AttractAttentionCuePreflightError{kind, 0, actual, slot});
}

// Unknown context and context known to be absent both give null, so callers cannot tell the two
// apart. The pointer refers into the entity and lasts no longer than its stored context.
const BehaviorContextRuntime* known_context(const entity::Entity& e) {
  const auto* known = e.behavior_context.known_value();
  return known != nullptr && *known ? &**known : nullptr;
}

// The context checks compare descriptors with this program, so a missing table entry stops the
// program instead of making each context look like a mismatch.
const entity_behavior::BehaviorProgram& attract_program() {
  const auto* program = entity_behavior::behavior_program(ATTRACT_CLASS);
  if (program == nullptr) qel_core::fatal_stop("Attract Attention is statically audited");
  return *program;
}

// The wrapper of `id` exists, is alive, is not in its callback and holds a state.
bool runnable(const entity::ActorTasks& tasks, ActorTaskId id) {
  const auto* w = tasks.wrappers().find(id);
  return w != nullptr && w->flags.alive && !w->flags.in_callback && w->state;
}

// The state of the task in `slot` when the slot holds `id` and the map holds
// the task: the wrapper, else null.
const actor_task_owner::ActorTaskWrapper<ActorTaskRuntime>* slotted(const entity::ActorTasks& tasks, ActorTaskSlot slot,
                                                                     ActorTaskId id) {
  if (tasks.task_in_slot(slot) != id) return nullptr;
  return tasks.wrappers().find(id);
}

// The family alone is not enough: a Candidate task with another filter override is refused and
// reported as a family mismatch.
bool candidate_runtime(const ActorTaskRuntime& r) {
  const auto* c = r.get_if<F::AttractAttentionCandidate>();
  return c != nullptr && c->candidate_override == CANDIDATE_FILTER_OVERRIDE;
}

// A source that is not known counts as a mismatch, not as the default.
bool choice_list_is_type_default(const BehaviorContextRuntime& c) {
  const auto* source = c.choice_list_source.known_value();
  return source != nullptr && *source == entity_behavior::BehaviorChoiceListSource::type_default();
}

// Needs the drive to be both known and present; a drive known to be absent gives false just as an
// unknown one does.
bool has_sub_a(const entity::Entity& e) {
  const auto* known = e.propulsion_runtime.known_value();
  return known != nullptr && known->has_value();
}
bool has_animation(const entity::Entity& e) {
  const auto* known = e.actor_animation_runtime.known_value();
  return known != nullptr && known->has_value();
}

// A local wander of the Attract graph: lifetime 1000 and no tracked entity.
bool local_wander(const ActorTaskRuntime& r) {
  const auto* w = r.get_if<F::SharedRetarget>();
  return w != nullptr && w->lifetime_ms == LOCAL_WANDER_LIFETIME_MS && w->private_state.tracked_entity_handle == 0;
}

// The issued local wander: also at rest, aimed at the issue point.
bool fresh_local_wander(const ActorTaskRuntime& r, std::uint64_t target_raw) {
  const auto* w = r.get_if<F::SharedRetarget>();
  return local_wander(r) && w->elapsed_ms == 0 && w->private_state.direction == 1 &&
         w->private_state.reversal_timer_ms == 0 &&
         wander_near_location::pack_position_words(w->private_state.target_position_raw) ==
             (target_raw & 0xFFFF'FFFF'FFFFull);
}

// What a Candidate reads of the person's type, as the level-one person has
// it: an initializer, model 558, the mover components, the Sub-A drive and
// the guard words (range and filter).
bool candidate_metadata_contract(const entity::EntityTypeRuntimeMetadata& m) {
  namespace lo = main_base_level_one_metadata;
  // The initializer is tested first because the last two terms dereference it. The range is
  // compared as an unsigned 32-bit word, so the signed constant is cast to the same bit pattern.
  return m.initializer && m.model_slots[0] == ordinary_type9_person::PERSON_MODEL &&
         lo::topology_is(m, main_base_type9_abort::LEVEL_ONE_PEOPLE_TOPOLOGY) &&
         lo::group_is(m.propulsion, main_base_type9_abort::LEVEL_ONE_PEOPLE_DRIVE) &&
         m.initializer->raw_dword_at_0xc8 == static_cast<std::uint32_t>(SEARCH_RANGE) &&
         m.initializer->raw_dword_at_0xcc == SEARCH_FILTER;
}

// Distance on a 16-bit axis that wraps round. The subtraction is done in unsigned words and read
// back as signed, so 32767 and -32768 give 0xFFFF, that is -1, and a distance of 1. For -32768 and
// 0 the difference is -32768, which is negated in 32 bits to give 32768; a signed 16-bit result
// could not hold it.
std::uint16_t wrapping_abs_difference(std::int16_t a, std::int16_t b) {
  const auto d = static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint16_t>(a) -
                                                                      static_cast<std::uint16_t>(b)));
  // |−32768| is 32768 in 16 unsigned bits.
  return d < 0 ? static_cast<std::uint16_t>(-static_cast<std::int32_t>(d)) : static_cast<std::uint16_t>(d);
}

// Returns the first entry with this id, so with duplicates the earlier one wins. The pointer
// refers into the caller's span and must not outlive it.
const OrdinaryType9EntitySnapshot* find_snapshot(std::span<const OrdinaryType9EntitySnapshot> snapshots,
                                                 std::uint32_t id) {
  const auto found = std::ranges::find(snapshots, id, &OrdinaryType9EntitySnapshot::entity_id);
  return found == snapshots.end() ? nullptr : &*found;
}

}  // namespace

// The target handle and auxiliary word may hold any value but must be known. Callers rely on this:
// after a true result they dereference both known_value() pointers, and the audited style, without
// testing them again. Style index 0 and variant 0 set this context apart from the target-route
// one, where both are 1.
bool is_initial_attract_context(const BehaviorContextRuntime& c) {
  const auto* style = c.active_style.audited();
  return c.descriptor == entity_behavior::BehaviorDescriptorIdentity::named(attract_program()) &&
         c.style_table_index_raw_at_0x10 == 0 && style != nullptr && style->variant == 0 &&
         choice_list_is_type_default(c) && c.target_handle_at_0x08.is_known() && c.auxiliary_word_at_0x0c.is_known();
}

// Copies the fields a route needs to judge a target, so the tick can read another entity's state
// and position without holding a reference to it. The copy does not follow later changes to the
// entity.
OrdinaryType9EntitySnapshot OrdinaryType9EntitySnapshot::of(const entity::Entity& e) {
  const std::uint64_t raw = e.position_raw();
  return {e.id, e.live, e.state_flags, wander_near_location::unpack_position_words(raw)};
}

// Status 0 means moved and 1 means held; any other status stops the program, so a caller never has
// to handle a third answer.
TargetRouteMoverAnswer target_route_mover_answer(std::uint8_t status) {
  if (status == 0) return TargetRouteMoverAnswer::Moved;
  if (status == 1) return TargetRouteMoverAnswer::Held;
  qel_core::fatal_stop(
      "internal error: entered unreachable code: selected common-mover binding never fabricates unresolved return");
}

// Copies the task states in the order of ACTOR_TASK_SLOTS, so index i in the result matches slot
// i. An empty slot, or a slot whose id has no wrapper, leaves its entry at the default. Liveness
// and callback flags are not looked at, so a state here does not mean that the task can run.
TaskStates task_states_parts(const entity::ActorTasks& tasks) {
  TaskStates states;
  for (std::size_t i = 0; i < 3; ++i) {
    const auto id = tasks.task_in_slot(actor_task_owner::ACTOR_TASK_SLOTS[i]);
    if (!id) continue;
    const auto* w = tasks.wrappers().find(*id);
    if (w != nullptr) states[i] = w->state;
  }
  return states;
}

// Both selection fields must be present before the kind is compared, which keeps a missing
// selection apart from a wrong one. A wrong kind is reported by its numeric value. On success the
// caller receives its own copy of the context.
std::expected<BehaviorContextRuntime, OrdinaryType9AttractAttentionCandidateTickError> validate_candidate_context(
    const entity::Entity& e) {
  if (!e.type9_selected_runtime_kind || !e.type9_pending_initial_selection) {
    return candidate_fails(CandidateKind::SelectedRuntimeUnavailable);
  }
  if (*e.type9_selected_runtime_kind != OrdinaryType9SelectedRuntimeKind::AttractAttentionPublished) {
    return candidate_fails(CandidateKind::UnexpectedSelectedRuntimeKind, 0,
                           static_cast<std::uint32_t>(*e.type9_selected_runtime_kind));
  }
  const BehaviorContextRuntime* c = known_context(e);
  if (c == nullptr || !is_initial_attract_context(*c)) return candidate_fails(CandidateKind::CandidateContextMismatch);
  return *c;
}

// Checks that everything recorded at issue still holds before a Candidate ticks, and returns the
// base speed for that tick. The order of the tests decides which error is reported when several
// things are wrong: identity and liveness first, then the type and its runtime parts, the context,
// and last the task itself.
std::expected<std::int16_t, OrdinaryType9AttractAttentionCandidateTickError> validate_candidate_owner(
    const OrdinaryType9AttractAttentionCandidateOwner& owner, const entity::Entity& e,
    const entity::EntityTypeRuntimeMetadata& metadata) {
  if (owner.entity_id != e.id) return candidate_fails(CandidateKind::OwnerEntityMismatch, owner.entity_id, e.id);
  if (e.live != 1) return candidate_fails(CandidateKind::EntityInactive);
  const auto* axis = e.actor_common_axis.known_value();
  // The axis on the entity must equal the owner's copy in full. This is stricter than the Cue's
  // check, which lets the filter word differ in one case.
  if (!candidate_metadata_contract(metadata) || axis == nullptr || *axis != owner.actor_common_axis || !has_sub_a(e) ||
      !ordinary_type9_root_wander_application::animation_matches_metadata(e.actor_animation_runtime, metadata)) {
    return candidate_fails(CandidateKind::MetadataContractMismatch);
  }
  auto context = validate_candidate_context(e);
  if (!context) return std::unexpected(context.error());
  const auto* target = context->target_handle_at_0x08.known_value();
  const auto* auxiliary = context->auxiliary_word_at_0x0c.known_value();
  if (target == nullptr || *target != owner.context_target_at_issuance || auxiliary == nullptr ||
      *auxiliary != owner.context_auxiliary_at_issuance) {
    return candidate_fails(CandidateKind::CandidateContextMismatch);
  }
  const auto agree = [](std::uint32_t a, std::uint32_t b) { return (a == 0) == (b == 0) && a == b; };
  // Compares two parts of the owner with each other, not with the entity. The issue function fills
  // the search context from SEARCH_RANGE and SEARCH_FILTER but takes the axis from its caller, so
  // an owner issued with a different axis is refused here and not at issue.
  if (!agree(owner.search_context.range, static_cast<std::uint32_t>(owner.actor_common_axis.strict_axis_limit_raw)) ||
      !agree(owner.search_context.filter, owner.actor_common_axis.raw_word_at_0x04)) {
    return candidate_fails(CandidateKind::CandidateSearchContextMismatch);
  }
  const auto* w = slotted(e.actor_tasks, owner.visit.slot, owner.visit.task_id);
  if (w == nullptr || !w->state) return candidate_fails(CandidateKind::CandidateTaskLeaseChanged);
  // The family is tested before runnability, so a foreign task in the slot reports a family
  // mismatch, while a Candidate that is dead or already in its callback reports a changed lease.
  if (!candidate_runtime(*w->state)) return candidate_fails(CandidateKind::CandidateTaskFamilyMismatch);
  if (!runnable(e.actor_tasks, owner.visit.task_id)) return candidate_fails(CandidateKind::CandidateTaskLeaseChanged);
  return CANDIDATE_SPEED_BASE;
}

// Checks the whole three-task graph before a Cue ticks, not just the Cue's own slot, because the
// owner records the ids of its companions too. Nothing is changed, and a failure names the first
// part that differs.
std::expected<void, OrdinaryType9AttractAttentionCuePreflightError> validate_cue_owner(
    const OrdinaryType9AttractAttentionCueOwner& owner, const entity::Entity& e,
    const entity::EntityTypeRuntimeMetadata& metadata) {
  if (owner.entity_id != e.id) {
    // Built in full because cue_fails has no argument for the expected id.
    return std::unexpected(OrdinaryType9AttractAttentionCuePreflightError{CueKind::OwnerEntityMismatch,
                                                                          owner.entity_id, e.id, {}});
  }
  if (e.live != 1) return cue_fails(CueKind::EntityInactive);
  if (e.entity_type != 9 || !main_base_type9_abort::exact_level_one_type9_metadata(metadata)) {
    return cue_fails(CueKind::MetadataContractMismatch);
  }
  // A Candidate's search may leave its filter word on the axis.
  const auto* axis = e.actor_common_axis.known_value();
  // The limit must be unchanged. The filter word may differ from its value at issue only when the
  // owner was issued with a Secondary task and the word now equals CANDIDATE_FILTER_OVERRIDE;
  // without a Secondary the same word is a mismatch.
  if (axis == nullptr || axis->strict_axis_limit_raw != owner.actor_common_axis_at_issuance.strict_axis_limit_raw ||
      (axis->raw_word_at_0x04 != owner.actor_common_axis_at_issuance.raw_word_at_0x04 &&
       !(owner.secondary_task_id && axis->raw_word_at_0x04 == CANDIDATE_FILTER_OVERRIDE))) {
    return cue_fails(CueKind::MetadataContractMismatch);
  }
  if (!e.type9_selected_runtime_kind || !e.type9_pending_initial_selection) {
    return cue_fails(CueKind::SelectedRuntimeUnavailable);
  }
  if (*e.type9_selected_runtime_kind != OrdinaryType9SelectedRuntimeKind::AttractAttentionPublished) {
    return cue_fails(CueKind::UnexpectedSelectedRuntimeKind, static_cast<std::uint32_t>(*e.type9_selected_runtime_kind));
  }

  // The initial context, as issued.
  const BehaviorContextRuntime* c = known_context(e);
  // The style may be null here. The next test still dereferences it, since a null context ends the
  // condition first and is_initial_attract_context refuses a context without an audited style.
  const auto* style = c != nullptr ? c->active_style.audited() : nullptr;
  if (c == nullptr || !is_initial_attract_context(*c) || style->frame_address != ATTRACT_STYLE_FRAME ||
      style->class_id != ATTRACT_CLASS || *c->target_handle_at_0x08.known_value() != owner.context_target_at_issuance ||
      *c->auxiliary_word_at_0x0c.known_value() != owner.context_auxiliary_at_issuance) {
    return cue_fails(CueKind::BehaviorContextMismatch);
  }

  const entity::ActorTasks& tasks = e.actor_tasks;
  const auto* primary = slotted(tasks, ActorTaskSlot::Primary, owner.primary_task_id);
  // Uses the looser wander test, without the at-rest and aim conditions required at issue, because
  // the wander's clock and direction may have moved on since then.
  if (primary == nullptr || !primary->state || !local_wander(*primary->state)) {
    return cue_fails(CueKind::PrimaryTaskGraphMismatch);
  }
  if (!runnable(tasks, owner.primary_task_id)) return cue_fails(CueKind::TaskWrapperNotRunnable, 0, ActorTaskSlot::Primary);

  const auto secondary_id = tasks.task_in_slot(ActorTaskSlot::Secondary);
  // The slot and the owner must agree on whether a Secondary exists. An empty slot passes only if
  // the owner recorded none, so a Candidate that has gone since the issue counts as a mismatch.
  if (!secondary_id) {
    if (owner.secondary_task_id) return cue_fails(CueKind::SecondaryTaskGraphMismatch);
  } else {
    // Compares two optionals, the slot's being known to hold an id, so an owner that recorded no
    // Secondary fails here just as one with another id does. The lookup is skipped in both cases
    // and null leads to the mismatch below.
    const auto* secondary = owner.secondary_task_id == secondary_id ? tasks.wrappers().find(*secondary_id) : nullptr;
    if (secondary == nullptr || !secondary->state || !candidate_runtime(*secondary->state)) {
      return cue_fails(CueKind::SecondaryTaskGraphMismatch);
    }
    if (!runnable(tasks, *secondary_id)) return cue_fails(CueKind::TaskWrapperNotRunnable, 0, ActorTaskSlot::Secondary);
  }

  // A visit issued for another slot is treated as a lost lease, even if its task id is still in
  // the map.
  const auto* cue = owner.visit.slot == ActorTaskSlot::Tertiary
                        ? slotted(tasks, ActorTaskSlot::Tertiary, owner.visit.task_id)
                        : nullptr;
  if (cue == nullptr || !cue->state) return cue_fails(CueKind::CueTaskLeaseChanged);
  const auto* cue_state = cue->state->get_if<F::AttractAttentionCue>();
  if (cue_state == nullptr) return cue_fails(CueKind::CueTaskFamilyMismatch);
  // The lifetime must match but the elapsed time is left unchecked, since a Cue that has already
  // ticked is still valid. The issue function is the one that demands an elapsed time of 0.
  if (cue_state->lifetime_ms != CUE_LIFETIME_MS) return cue_fails(CueKind::CueLifetimeMismatch, cue_state->lifetime_ms);
  if (!runnable(tasks, owner.visit.task_id)) return cue_fails(CueKind::TaskWrapperNotRunnable, 0, ActorTaskSlot::Tertiary);
  return {};
}

// Confirms that the entity is still in the target-route state its owner describes. The answer is a
// plain yes or no, so the caller reports one mismatch for all of these causes.
bool validate_target_publication(const OrdinaryType9AttractAttentionTargetRouteOwner& owner, const entity::Entity& e) {
  if (!e.type9_pending_initial_selection ||
      e.type9_selected_runtime_kind != OrdinaryType9SelectedRuntimeKind::AttractAttentionTargetRoutePublished) {
    return false;
  }
  const BehaviorContextRuntime* c = known_context(e);
  if (c == nullptr) return false;
  const auto* target = c->target_handle_at_0x08.known_value();
  const auto* style = c->active_style.audited();
  // The handle has two layers, known and present, and both are tested before the double
  // dereference at the end of the condition. Evaluation runs left to right, so that order must
  // stay.
  if (target == nullptr || !*target || c->style_table_index_raw_at_0x10 != 1 || style == nullptr ||
      style->class_id != ATTRACT_CLASS || style->variant != 1 || **target != owner.target_id) {
    return false;
  }
  const entity::ActorTasks& tasks = e.actor_tasks;
  const auto* primary = slotted(tasks, ActorTaskSlot::Primary, owner.primary_task_id);
  // runnable has established that the wrapper holds a state, which the next line dereferences
  // without a test.
  if (primary == nullptr || !runnable(tasks, owner.primary_task_id)) return false;
  const auto* route = primary->state->get_if<F::AttractAttentionTargetRoute>();
  // The task's own tracked handle must be nonzero and equal to the owner's target, so a target id
  // of 0 never passes. The route also has to be alone: a task in Secondary or Tertiary belongs to
  // another graph and makes the publication invalid.
  if (route == nullptr || route->private_state.tracked_entity_handle == 0 ||
      route->private_state.tracked_entity_handle != owner.target_id || tasks.task_in_slot(ActorTaskSlot::Secondary) ||
      tasks.task_in_slot(ActorTaskSlot::Tertiary)) {
    return false;
  }
  if (owner.entity_id != e.id || e.live != 1 || e.type9_birth_custody || e.class49_receipt) return false;
  return c->auxiliary_word_at_0x0c == owner.context_auxiliary;
}

// Collects the conditions for a tick without changing the entity, so a refused tick can be tried
// again with the same owner. The first failing condition is the one reported. Publication comes
// first because the later tests assume the task graph it confirms.
TargetRouteTickPreflight validate_target_route_tick_preflight(const OrdinaryType9AttractAttentionTargetRouteOwner& owner,
                                                              const entity::Entity& e,
                                                              const entity::EntityTypeRuntimeMetadata& metadata) {
  using P = TargetRouteTickPreflight;
  if (!validate_target_publication(owner, e)) return P::TargetPublicationMismatch;
  if (e.entity_type != 9 || !main_base_type9_abort::exact_level_one_type9_metadata(metadata)) {
    return P::MetadataContractMismatch;
  }
  if (!runnable(e.actor_tasks, owner.primary_task_id)) return P::TargetRouteWrapperRetired;
  if (!e.type9_pending_initial_selection) {
    qel_core::fatal_stop("target publication validation retained selected component custody");
  }
  if (e.type9_birth_custody) return P::PendingComponentCustodyPresent;
  const auto* drive = e.propulsion_runtime.known_value();
  if (drive == nullptr || !*drive) return P::SubARuntimeUnavailable;
  // An unresolved target speed is refused before the callback window opens, so the mover is not
  // called on a drive in that state.
  if ((**drive).target_speed_raw.is_unresolved()) return P::SubATargetSpeedUnresolved;
  if (!has_animation(e)) return P::ActorAnimationUnavailable;
  if (!e.body_basis) return P::PhysicalBodyBasisUnavailable;
  return P::Ready;
}

// Runs one callback of the route. The owner is taken by value and handed back only when the caller
// may go on using it: after a failed preflight, on Continue and on TransitionWithOwner. The other
// results leave it empty.
TargetRouteTickResult OrdinaryType9AttractAttentionTargetRouteOwner::tick(
    OrdinaryType9AttractAttentionTargetRouteOwner owner, entity::Entity& e,
    const entity::EntityTypeRuntimeMetadata& metadata, std::uint32_t elapsed_micros, std::uint32_t fresh_callback,
    std::span<const OrdinaryType9EntitySnapshot> snapshots, TargetRouteMover& mover) {
  using Kind = TargetRouteTickResult::Kind;
  using E = TargetRouteCallbackErrorKind;
  // Nothing has been changed at this point, so the owner goes back with the error. A block raised
  // after the window has opened returns no owner.
  if (const TargetRouteTickPreflight p = validate_target_route_tick_preflight(owner, e, metadata);
      p != TargetRouteTickPreflight::Ready) {
    SharedTargetRouteCallbackError error;
    error.preflight = p;
    return {Kind::Blocked, owner, error, std::nullopt, 0, false};
  }

  // Enter the exact visit of the Primary route.
  entity::ActorTasks& tasks = e.actor_tasks;
  const ActorTaskId id = owner.primary_task_id;
  // open_callback_window comes last because it changes the task; the short circuit keeps it from
  // running on a wrong or unrunnable id. From here on each normal path must reach the matching
  // close.
  if (tasks.task_in_slot(ActorTaskSlot::Primary) != id || !runnable(tasks, id) || !tasks.open_callback_window(id)) {
    qel_core::fatal_stop("target-route owner prevalidated an enterable exact visit");
  }
  auto* route = tasks.state_mut(id)->get_if<F::AttractAttentionTargetRoute>();
  if (route == nullptr) {
    qel_core::fatal_stop("internal error: entered unreachable code: target-route owner prevalidated its exact runtime family");
  }
  // The clock advances in the stored task itself, so the time counts even if this visit ends
  // blocked.
  actor_task_owner::advance_task_clock(route->elapsed_ms, elapsed_micros);
  const bool expired = route->lifetime.expired_at(route->elapsed_ms);
  // The mover works on this copy. It is written back only if the task survives an unblocked visit;
  // otherwise the changes to it are dropped.
  wander_near_location::WanderNearPrivateState state = route->private_state;

  const SharedTargetRouteCallbackCall call{{ActorTaskSlot::Primary, id}, owner.entity_id, owner.target_id,
                                           elapsed_micros, fresh_callback};
  std::optional<SharedTargetRouteCallbackError> blocked;
  const auto block = [&](E kind) {
    SharedTargetRouteCallbackError error;
    error.kind = kind;
    error.call = call;
    error.expired = expired;
    return error;
  };

  // The starting tag stands when there is no handle, no snapshot of the target, a target that is
  // not live, a fully known state word of 0, or a dying target. The mover is not called in those
  // cases.
  std::uint32_t tag = ROUTE_INVALID_TARGET;
  const std::uint32_t target_id = state.tracked_entity_handle;
  const OrdinaryType9EntitySnapshot* target = target_id != 0 ? find_snapshot(snapshots, target_id) : nullptr;
  bool judge = target != nullptr && target->live == 1;
  if (judge) {
    // A value of 0 with every bit known rules the target out. A value of 0 with some bits unknown,
    // such as mask 0x4000, blocks instead, as does a nonzero value whose dying bit is unknown.
    // With mask 0x4000, value 0x4000 means dying and ends the route, while value 1 lets the
    // judging go on.
    const entity_collision_state::RetailStateWord s = target->state;
    if (s.value == 0 && s.known_mask == 0xFFFF'FFFFu) {
      judge = false;
    } else if (s.value == 0 || (s.known_mask & DYING) == 0) {
      blocked = block(E::TargetStateUnresolved);
      blocked->target_id = target_id;
      judge = false;
    } else if ((s.value & DYING) != 0) {
      judge = false;
    }
  }
  if (judge) {
    // The type's guard words are its common-axis pair.
    const std::optional<CommonAxisDescriptor> typed =
        metadata.initializer ? std::optional(CommonAxisDescriptor{
                                   static_cast<std::int32_t>(metadata.initializer->raw_dword_at_0xc8),
                                   static_cast<std::uint16_t>(metadata.initializer->raw_dword_at_0xcc)})
                             : std::nullopt;
    const auto* axis = e.actor_common_axis.known_value();
    if (!typed) {
      blocked = block(E::RuntimeMetadataUnavailable);
    } else if (axis == nullptr) {
      // Only the limit is compared with the type's, not the filter word, so an axis whose filter
      // has been changed still passes.
      blocked = block(E::ActorCommonAxisDescriptorUnavailable);
    } else if (typed->strict_axis_limit_raw != axis->strict_axis_limit_raw) {
      blocked = block(E::ActorCommonAxisDescriptorMismatch);
      blocked->expected_axis = *typed;
      blocked->actual_axis = *axis;
    } else if (const OrdinaryType9EntitySnapshot* at = find_snapshot(snapshots, target_id); at == nullptr) {
      blocked = block(E::TargetPositionUnavailable);
      blocked->target_id = target_id;
    } else {
      const std::int32_t range = axis->strict_axis_limit_raw;
      const auto own = wander_near_location::unpack_position_words(e.position_raw());
      // Measured from the position before the mover runs. A range of 0 switches the test off, so
      // the target counts as near. Otherwise each of the three axes must be strictly below the
      // range: with range 100, differences of 99, 0 and 5 are near, while 100 on one axis is not.
      bool near = true;
      if (range != 0) {
        for (std::size_t i = 0; i < 3; ++i) near = near && std::int32_t{wrapping_abs_difference(own[i], at->position_raw[i])} < range;
      }
      auto moved = mover.run_common_mover(e, state);
      if (!moved) {
        blocked = block(E::Mover);
        blocked->mover = moved.error();
      } else {
        // ROUTE_LIFETIME_EXPIRED is also the tag for an ordinary move; whether time has really run
        // out is held in `expired` and tested later. A target out of range overrides either mover
        // answer, though the mover has already run by then.
        tag = *moved == TargetRouteMoverAnswer::Moved ? ROUTE_LIFETIME_EXPIRED : ROUTE_NEAR_AND_HELD;
        if (!near) tag = ROUTE_TARGET_NOT_NEAR;
      }
    }
  }

  // Leave the visit.
  const bool survived = tasks.close_callback_window(id);
  if (blocked) return {Kind::Blocked, std::nullopt, blocked, std::nullopt, 0, false};
  if (!survived) return {Kind::WrapperRetired, std::nullopt, std::nullopt, std::nullopt, tag, expired};
  // The state is looked up again, because the pointer taken before the mover ran and the window
  // closed may no longer be valid.
  ActorTaskRuntime* kept = tasks.state_mut(id);
  auto* kept_route = kept != nullptr ? kept->get_if<F::AttractAttentionTargetRoute>() : nullptr;
  if (kept_route == nullptr) {
    qel_core::fatal_stop("internal error: entered unreachable code: a surviving exact visit must retain its target-route family");
  }
  kept_route->private_state = state;

  // The route goes on only after a move with time left. A move on the visit where time runs out
  // falls through and becomes a transition.
  if (tag == ROUTE_LIFETIME_EXPIRED && !expired) return {Kind::Continue, owner, std::nullopt, std::nullopt, 0, false};
  // The default reason stays for plain expiry. A held, out-of-range or invalid-target result
  // replaces it with its tag even if the lifetime ran out on the same visit, and `expired` carries
  // that fact separately.
  SharedTargetRouteTransitionReason reason;
  if (tag != ROUTE_LIFETIME_EXPIRED) reason = {SharedTargetRouteTransitionReasonKind::TaggedCallbackResult, tag};
  const OrdinaryType9AttractAttentionTargetRouteTransition transition{
      owner.entity_id, owner.target_id, {id, reason, expired, ActorTaskSlot::Primary}};
  // The gate has to be known before it is read. If it is not, the finished transition travels
  // inside the error, so the outcome of the visit is not lost.
  if ((e.state_flags.known_mask & TRANSITION_GATE) == 0) {
    SharedTargetRouteCallbackError error;
    error.kind = E::TransitionGate;
    error.transition = transition;
    return {Kind::Blocked, std::nullopt, error, std::nullopt, 0, false};
  }
  // A clear gate releases the transition alone. A set gate also returns the owner, because the
  // route stays in the caller's hands.
  if ((e.state_flags.value & TRANSITION_GATE) == 0) return {Kind::Transition, std::nullopt, std::nullopt, transition, 0, false};
  return {Kind::TransitionWithOwner, owner, std::nullopt, transition, 0, false};
}

// An empty Secondary slot is a success with no owner, not an error, since the graph may be built
// without a Candidate. A slot that holds something else, or a Candidate that cannot run, is an
// error. The task map is only read.
std::expected<std::optional<OrdinaryType9AttractAttentionCandidateOwner>, OrdinaryType9AttractAttentionCandidateTickError>
issue_attract_attention_candidate_owner_for_root_reselection_parts(std::uint32_t entity_id,
                                                                   const entity::ActorTasks& tasks,
                                                                   const BehaviorContextRuntime& context,
                                                                   CommonAxisDescriptor axis) {
  if (!is_initial_attract_context(context)) return candidate_fails(CandidateKind::CandidateContextMismatch);
  const auto id = tasks.task_in_slot(ActorTaskSlot::Secondary);
  if (!id) return std::nullopt;
  const auto* w = tasks.wrappers().find(*id);
  if (w == nullptr || !w->state) return candidate_fails(CandidateKind::CandidateTaskLeaseChanged);
  if (!candidate_runtime(*w->state)) return candidate_fails(CandidateKind::CandidateTaskFamilyMismatch);
  if (!runnable(tasks, *id)) return candidate_fails(CandidateKind::CandidateTaskLeaseChanged);
  return OrdinaryType9AttractAttentionCandidateOwner{
      entity_id,
      {ActorTaskSlot::Secondary, *id},
      {static_cast<std::uint32_t>(SEARCH_RANGE), SEARCH_FILTER},
      *context.target_handle_at_0x08.known_value(),
      *context.auxiliary_word_at_0x0c.known_value(),
      axis};
}

// Issues the Cue's owner for a graph that has not ticked yet: the wander must be fresh and aimed
// at the given point, and the Cue must have an elapsed time of 0. The caller states whether a
// Candidate should be present, so one that is missing or unexpected is caught here.
std::expected<OrdinaryType9AttractAttentionCueOwner, OrdinaryType9AttractAttentionCuePreflightError>
issue_attract_attention_cue_owner_for_root_reselection_parts(std::uint32_t entity_id, const entity::ActorTasks& tasks,
                                                             const entity::EntityTypeRuntimeMetadata& metadata,
                                                             const BehaviorContextRuntime& context,
                                                             CommonAxisDescriptor axis, bool expect_secondary,
                                                             std::uint64_t local_wander_target_raw) {
  if (!main_base_type9_abort::exact_level_one_type9_metadata(metadata)) return cue_fails(CueKind::MetadataContractMismatch);
  const auto* style = context.active_style.audited();
  if (!is_initial_attract_context(context) || style->frame_address != ATTRACT_STYLE_FRAME ||
      style->class_id != ATTRACT_CLASS) {
    return cue_fails(CueKind::BehaviorContextMismatch);
  }
  const auto primary = tasks.task_in_slot(ActorTaskSlot::Primary);
  const ActorTaskRuntime* p = tasks.state_in_slot(ActorTaskSlot::Primary);
  // The null and runnable tests come before the wander test, which takes the state by reference.
  // Only the low 48 bits of the target count, three 16-bit position words.
  if (!primary || p == nullptr || !runnable(tasks, *primary) || !fresh_local_wander(*p, local_wander_target_raw)) {
    return cue_fails(CueKind::PrimaryTaskGraphMismatch);
  }
  const auto secondary = tasks.task_in_slot(ActorTaskSlot::Secondary);
  if (secondary.has_value() != expect_secondary) return cue_fails(CueKind::SecondaryTaskGraphMismatch);
  if (secondary) {
    const ActorTaskRuntime* s = tasks.state_in_slot(ActorTaskSlot::Secondary);
    if (s == nullptr || !candidate_runtime(*s) || !runnable(tasks, *secondary)) {
      return cue_fails(CueKind::SecondaryTaskGraphMismatch);
    }
  }
  const auto tertiary = tasks.task_in_slot(ActorTaskSlot::Tertiary);
  const ActorTaskRuntime* t = tasks.state_in_slot(ActorTaskSlot::Tertiary);
  const auto* cue = t != nullptr ? t->get_if<F::AttractAttentionCue>() : nullptr;
  if (!tertiary || cue == nullptr || !runnable(tasks, *tertiary) || cue->lifetime_ms != CUE_LIFETIME_MS ||
      cue->elapsed_ms != 0) {
    return cue_fails(CueKind::CueTaskLeaseChanged);
  }
  // The Secondary id is stored as an optional, so an empty one records that the graph had no
  // Candidate, and validate_cue_owner then requires the slot to stay empty.
  return OrdinaryType9AttractAttentionCueOwner{entity_id,
                                               *primary,
                                               secondary,
                                               {ActorTaskSlot::Tertiary, *tertiary},
                                               *context.target_handle_at_0x08.known_value(),
                                               *context.auxiliary_word_at_0x0c.known_value(),
                                               axis};
}

}  // namespace qel_game::attract_attention
