/*
 * Decides whether a person is still in the state its Attract root was published in. A publication
 * record copies the person's context, selection, movement, animation and tasks; it is later
 * compared field by field, or taken anew after a dispatch that changed only what a dispatch may
 * change. A separate check needs no record: it recognises the two published graphs, local wander
 * and target route, from the context and the task slots alone. The rest issues the Candidate
 * owner's first record and compares publications by content.
 */
#include "qel_game/families/ordinary_type9/ordinary_type9_attract_attention_predecessor.hpp"

#include "qel_core/fatal.hpp"
#include "qel_game/scheduler/owners/ordinary_type9_current_task.hpp"

namespace qel_game::ordinary_type9_attract_attention_predecessor {

namespace {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity::OrdinaryType9SelectedRuntimeKind;
using entity_behavior::BehaviorContextRuntime;
using F = ActorTaskRuntimeFamily;

// The two bits overlap on purpose of the test in standing(): 0x6000 is 0x4000 and 0x2000 together.
constexpr std::uint32_t ACTIVE_MODEL_BITS = 0x6000;
constexpr std::uint32_t DYING = 0x4000;

// Two layers can be missing: the value may be unresolved, or known to be absent. Both give null
// here, so callers need one test. The pointer leads into the entity and is good only while that
// value stays in place.
const BehaviorContextRuntime* known_context(const entity::Entity& e) {
  const auto* known = e.behavior_context.known_value();
  return known != nullptr && *known ? &**known : nullptr;
}
const entity::SubAPropulsionRuntime* known_sub_a(const entity::Entity& e) {
  const auto* known = e.propulsion_runtime.known_value();
  return known != nullptr && *known ? &**known : nullptr;
}
const actor_animation::ActorAnimationController* known_animation(const entity::Entity& e) {
  const auto* known = e.actor_animation_runtime.known_value();
  return known != nullptr && *known ? &**known : nullptr;
}

// Both unresolved, or both known with no program, or both with equal programs.
bool same_initial_behavior(const entity_collision_state::RetailOptional<entity_behavior::BehaviorSelection>& a,
                           const entity_collision_state::RetailOptional<entity_behavior::BehaviorSelection>& b) {
  const auto* x = a.known_value();
  const auto* y = b.known_value();
  // At least one side is null here, so the comparison holds only when both are.
  if (x == nullptr || y == nullptr) return x == y;
  if (!*x || !*y) return !*x && !*y;
  const auto* p = (*x)->program;
  const auto* q = (*y)->program;
  // Two selections without a program are equal whatever their choice index; with programs, the
  // contents are compared, not the addresses.
  if (p == nullptr || q == nullptr) return p == q;
  return (*x)->choice_index == (*y)->choice_index && *p == *q;
}

// Both bits of 0x6000 must be known, but only 0x4000 must be clear. Mask 0x6000 with value 0x2000
// passes, value 0x4000 fails, and mask 0x4000 fails whatever the value, because half of the state
// is unknown.
bool standing(const entity::Entity& e) {
  return (e.state_flags.known_mask & ACTIVE_MODEL_BITS) == ACTIVE_MODEL_BITS && (e.state_flags.value & DYING) == 0;
}

// Every task in the slots is held, alive and not in a visit.
bool slotted_tasks_runnable(const entity::ActorTasks& tasks) {
  for (const ActorTaskSlot slot : actor_task_owner::ACTOR_TASK_SLOTS) {
    const auto id = tasks.task_in_slot(slot);
    // An empty slot is no obstacle: a graph of even parity has no Candidate.
    if (!id) continue;
    const auto* w = tasks.wrappers().find(*id);
    // A slot that names a task without a wrapper fails too. Because of in_callback the answer is
    // no while a slotted task is being visited, so ask after the visit has ended.
    if (w == nullptr || !w->flags.alive || w->flags.in_callback) return false;
  }
  return true;
}

}  // namespace

// Entry i belongs to ACTOR_TASK_SLOTS[i], and an empty slot leaves its entry at the default. The
// task id is part of the visit, so a new task in the same slot compares as different.
TaskVisits slot_visits(const entity::ActorTasks& tasks) {
  TaskVisits visits;
  for (std::size_t i = 0; i < 3; ++i) {
    const ActorTaskSlot slot = actor_task_owner::ACTOR_TASK_SLOTS[i];
    if (const auto id = tasks.task_in_slot(slot)) visits[i] = actor_task_owner::ActorTaskVisit{slot, *id};
  }
  return visits;
}

// Taking, checking and refreshing a record all go through this one function, so they compare the
// same set of fields.
intro2_type9::Candidate live_owner_snapshot(const entity::Entity& person) { return intro2_type9::candidate(person); }

// Gives no record unless the context, axis, Sub-A, animation, pending selection and runtime kind
// are all there. It tests presence only: whether the person is live, standing and free of custody
// is asked when the record is checked, so a record can be taken that fails its first check.
std::optional<OrdinaryType9RootAttractAttentionPublicationAuth> OrdinaryType9RootAttractAttentionPublicationAuth::of(
    const entity::Entity& e) {
  const BehaviorContextRuntime* context = known_context(e);
  const auto* axis = e.actor_common_axis.known_value();
  const auto* sub_a = known_sub_a(e);
  const auto* animation = known_animation(e);
  if (context == nullptr || axis == nullptr || sub_a == nullptr || animation == nullptr ||
      !e.type9_pending_initial_selection || !e.type9_selected_runtime_kind) {
    return std::nullopt;
  }
  // The values are matched to the record by position, so a new field has to be added at the same
  // place on both sides.
  return OrdinaryType9RootAttractAttentionPublicationAuth{
      live_owner_snapshot(e), e.model_slots, e.active_model, e.initial_behavior, *context,
      *e.type9_pending_initial_selection, *e.type9_selected_runtime_kind, *axis, *sub_a, *animation,
      slot_visits(e.actor_tasks), attract_attention::task_states_parts(e.actor_tasks)};
}

// The strict check: whatever the record holds must be equal, and nothing is changed. A dispatch
// that moves a timer or a speed therefore makes it fail until the record has been refreshed.
bool OrdinaryType9RootAttractAttentionPublicationAuth::authenticates_publication(const entity::Entity& e) const {
  if (e.live != 1 || live_owner_snapshot(e) != owner_snapshot) return false;
  if (e.model_slots != model_slots || e.active_model != active_model || !standing(e)) return false;
  if (!same_initial_behavior(e.initial_behavior, initial_behavior)) return false;
  const BehaviorContextRuntime* c = known_context(e);
  if (c == nullptr || *c != context) return false;
  if (!e.type9_pending_initial_selection || *e.type9_pending_initial_selection != selected_components ||
      e.type9_selected_runtime_kind != selected_kind) {
    return false;
  }
  const auto* axis = e.actor_common_axis.known_value();
  if (axis == nullptr || *axis != actor_common_axis) return false;
  const auto* drive = known_sub_a(e);
  const auto* animation = known_animation(e);
  if (drive == nullptr || *drive != sub_a || animation == nullptr || *animation != actor_animation) return false;
  // Neither of these is kept in the record; the mere presence of one refuses the person.
  if (e.type9_birth_custody || e.class49_receipt) return false;
  // The visits catch a replaced task, the states catch a change within the same task, and the last
  // test catches one that is dead or in the middle of a visit.
  return slot_visits(e.actor_tasks) == task_visits && attract_attention::task_states_parts(e.actor_tasks) == task_states &&
         slotted_tasks_runnable(e.actor_tasks);
}

// Takes the record anew after a dispatch. Context, models, initial behavior and identity must be
// unchanged, while speed, animation and tasks may differ. All tests come before the first
// assignment, so a refusal leaves the old record whole.
bool OrdinaryType9RootAttractAttentionPublicationAuth::refresh_after_owned_dispatch(const entity::Entity& e) {
  const BehaviorContextRuntime* c = known_context(e);
  if (c == nullptr || *c != context) return false;
  // A Candidate's search leaves its filter word on the axis.
  const auto* axis = e.actor_common_axis.known_value();
  // This reads the recorded states, not the entity's: they date from before the dispatch, so a
  // Candidate that ended during it still accounts for the changed axis.
  const bool published_candidate =
      task_states[1] && task_states[1]->family() == F::AttractAttentionCandidate;
  // Either the axis is unchanged, or its limit is unchanged and its word is now the Candidate's
  // filter. With a recorded word of 0 and 0x201 found now, the person passes if the record held a
  // Candidate and is refused if not.
  if (axis == nullptr ||
      (*axis != actor_common_axis &&
       !(axis->strict_axis_limit_raw == actor_common_axis.strict_axis_limit_raw &&
         axis->raw_word_at_0x04 == attract_attention::CANDIDATE_FILTER_OVERRIDE && published_candidate))) {
    return false;
  }
  // Only id and type are taken from the old snapshot; its other fields may have changed in the
  // dispatch.
  if (!e.type9_pending_initial_selection || !e.type9_selected_runtime_kind || e.live != 1 ||
      e.id != owner_snapshot.id || e.entity_type != owner_snapshot.entity_type) {
    return false;
  }
  if (e.model_slots != model_slots || e.active_model != active_model || !standing(e)) return false;
  if (!same_initial_behavior(e.initial_behavior, initial_behavior)) return false;
  const entity::OrdinaryType9PendingInitialSelection& selected = *e.type9_pending_initial_selection;
  // The anchor's state may not change. Its raw value is held fixed only in state 0: going from 5
  // to 6 is refused there, but accepted in a nonzero state.
  const bool same_anchor = selected.anchor_state == selected_components.anchor_state &&
                           (selected.anchor_state != 0 || selected.anchor_raw == selected_components.anchor_raw);
  // A dispatch that has turned the person to the target route ends here; this record follows the
  // local wander graph only.
  if (!same_anchor || *e.type9_selected_runtime_kind != OrdinaryType9SelectedRuntimeKind::AttractAttentionPublished) {
    return false;
  }
  const auto* drive = known_sub_a(e);
  const auto* animation = known_animation(e);
  // Sub-A and animation need only be present, since their new values are what gets recorded.
  if (e.type9_birth_custody || e.class49_receipt || drive == nullptr || animation == nullptr) return false;
  if (!slotted_tasks_runnable(e.actor_tasks)) return false;

  // No test follows, so the fields change together and the next strict check compares against the
  // state after this dispatch.
  owner_snapshot = live_owner_snapshot(e);
  context = *c;
  actor_common_axis = *axis;
  selected_components = selected;
  selected_kind = OrdinaryType9SelectedRuntimeKind::AttractAttentionPublished;
  sub_a = *drive;
  actor_animation = *animation;
  task_visits = slot_visits(e.actor_tasks);
  task_states = attract_attention::task_states_parts(e.actor_tasks);
  return true;
}

// The context is judged before the tasks, so GraphMismatch also says that the context did fit.
// `kind` selects which of the two graphs is expected; it is not worked out from the tasks.
AttractAttentionPredecessorMatch authenticate_ordinary_type9_attract_attention_predecessor(
    const entity::ActorTasks& tasks, const BehaviorContextRuntime& c, OrdinaryType9SelectedRuntimeKind kind) {
  using M = AttractAttentionPredecessorMatch;
  using namespace attract_attention;
  const auto* program = entity_behavior::behavior_program(ATTRACT_CLASS);
  if (program == nullptr) qel_core::fatal_stop("supported predecessor is statically audited");
  const auto* source = c.choice_list_source.known_value();
  if (c.descriptor != entity_behavior::BehaviorDescriptorIdentity::named(*program) || source == nullptr ||
      *source != entity_behavior::BehaviorChoiceListSource::type_default()) {
    return M::ContextMismatch;
  }
  const auto* style = c.active_style.audited();
  // The lambda dereferences `style`, which may be null. Both uses put it after the null test in
  // the same condition, and that order must stay. Passing no impact address demands that the style
  // has none.
  const auto no_callbacks_but = [&](std::optional<std::uint32_t> impact) {
    return !style->release_callback_address && !style->pair_contact_callback_address && !style->death_callback_address &&
           style->impact_callback_address == impact;
  };
  const auto P = ActorTaskSlot::Primary, S = ActorTaskSlot::Secondary, T = ActorTaskSlot::Tertiary;
  if (kind == OrdinaryType9SelectedRuntimeKind::AttractAttentionPublished) {
    if (style == nullptr || style->class_id != ATTRACT_CLASS || style->variant != 0 ||
        style->frame_address != ATTRACT_STYLE_FRAME || !no_callbacks_but(std::nullopt) ||
        c.style_table_index_raw_at_0x10 != 0) {
      return M::ContextMismatch;
    }
    // A lookup ends in null both for an empty slot and for a task of another family, so one test
    // covers both.
    const ActorTaskRuntime* primary = tasks.state_in_slot(P);
    const auto* wander = primary != nullptr ? primary->get_if<F::SharedRetarget>() : nullptr;
    const ActorTaskRuntime* secondary = tasks.state_in_slot(S);
    const auto* candidate = secondary != nullptr ? secondary->get_if<F::AttractAttentionCandidate>() : nullptr;
    const ActorTaskRuntime* tertiary = tasks.state_in_slot(T);
    const auto* cue = tertiary != nullptr ? tertiary->get_if<F::AttractAttentionCue>() : nullptr;
    // The Secondary slot may be empty, as after an even parity word, but is asked for directly: a
    // null `candidate` alone could also mean a foreign task, which must not match.
    const bool graph = wander != nullptr && wander->lifetime_ms == LOCAL_WANDER_LIFETIME_MS &&
                       (!tasks.task_in_slot(S) ||
                        (candidate != nullptr && candidate->candidate_override == CANDIDATE_FILTER_OVERRIDE)) &&
                       cue != nullptr && cue->lifetime_ms == CUE_LIFETIME_MS;
    return graph ? M::Match : M::GraphMismatch;
  }
  if (kind == OrdinaryType9SelectedRuntimeKind::AttractAttentionTargetRoutePublished) {
    constexpr std::uint32_t TARGET_ROUTE_IMPACT = 0x40C690;
    if (style == nullptr || style->class_id != ATTRACT_CLASS || style->variant != 1 ||
        style->frame_address != TARGET_ROUTE_STYLE_FRAME || !no_callbacks_but(TARGET_ROUTE_IMPACT) ||
        c.style_table_index_raw_at_0x10 != 1) {
      return M::ContextMismatch;
    }
    const auto* handle = c.target_handle_at_0x08.known_value();
    const ActorTaskRuntime* primary = tasks.state_in_slot(P);
    const auto* route = primary != nullptr ? primary->get_if<F::AttractAttentionTargetRoute>() : nullptr;
    // The context's target and the route's must be the same nonzero handle: 9 in both matches, 0
    // in both does not. The tests for a known and present handle come first because the later ones
    // dereference it. The other two slots must be empty.
    const bool graph = handle != nullptr && *handle && route != nullptr &&
                       route->private_state.tracked_entity_handle == **handle && **handle != 0 &&
                       !tasks.task_in_slot(S) && !tasks.task_in_slot(T);
    return graph ? M::Match : M::GraphMismatch;
  }
  // A kind other than these two counts as a context mismatch, even when descriptor and choice list
  // fit.
  return M::ContextMismatch;
}

actor_task_dispatcher::OrdinaryType9AttractAttentionCandidateOwner issued_candidate_record(
    const entity::Entity& person) {
  actor_task_dispatcher::OrdinaryType9AttractAttentionCandidateOwner record;
  record.state = 0;
  record.entity_id = person.id;
  // An even-parity person has no Candidate, and its visit then keeps the default value. The Cue
  // below is handled in the same way.
  if (const auto candidate = person.actor_tasks.task_in_slot(ActorTaskSlot::Secondary)) {
    record.visit = {ActorTaskSlot::Secondary, *candidate};
  }
  if (const auto cue = person.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary)) {
    record.cue = {ActorTaskSlot::Tertiary, *cue};
  }
  record.search_context = {static_cast<std::uint32_t>(attract_attention::SEARCH_RANGE),
                           attract_attention::SEARCH_FILTER};
  // Both copies of the search context start out equal.
  record.kept_search_context = record.search_context;
  if (const auto* c = known_context(person)) {
    const auto* target = c->target_handle_at_0x08.known_value();
    const auto* auxiliary = c->auxiliary_word_at_0x0c.known_value();
    // An unresolved handle, a known but absent one and a handle of 0 all become 0, so the record
    // cannot tell them apart.
    record.context_target_at_issuance = target != nullptr ? target->value_or(0) : 0;
    record.context_auxiliary_at_issuance = auxiliary != nullptr ? *auxiliary : 0;
  }
  return record;
}

}  // namespace qel_game::ordinary_type9_attract_attention_predecessor

namespace qel_game {

namespace {

// Both absent, or both present with equal contents.
template <class T>
bool same_record(const std::shared_ptr<const T>& a, const std::shared_ptr<const T>& b) {
  // Equal pointers, two nulls included, settle it at once; after that a single null means
  // different.
  return a == b || (a != nullptr && b != nullptr && *a == *b);
}

}  // namespace

// Written out because comparing shared pointers directly compares addresses, and two separate
// copies of the same publication would then count as different.
bool operator==(const OrdinaryType9RootPublication& a, const OrdinaryType9RootPublication& b) {
  return a.root == b.root && a.attract_initial_owners == b.attract_initial_owners &&
         same_record(a.attract_publication, b.attract_publication);
}

// The owner is likewise compared by content, so a copied route equals its source.
bool operator==(const OrdinaryType9TargetRoute& a, const OrdinaryType9TargetRoute& b) {
  return same_record(a.owner, b.owner);
}

}  // namespace qel_game
