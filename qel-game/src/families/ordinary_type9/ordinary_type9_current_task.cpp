/*
 * Builds a record of which tasks, behaviour context and selected kind a type 9 person runs, and
 * compares a person against such a record later. A record starts in from_publication or
 * from_completed_native_visit, which both copy the person's own words through authority_from and
 * hand their input back when a check refuses it. Later checks go through authenticates_graph:
 * identity first, then context and kind, then the three task slots and the task families that the
 * kind needs. The plain_completion functions answer the same question without building a record.
 * The person is read, never written; synchronize_run_away_task_visits writes to the record it is
 * given.
 */
#include "qel_game/families/ordinary_type9/ordinary_type9_current_task.hpp"

#include <array>

#include "qel_core/fatal.hpp"
#include "qel_game/families/ordinary_type9/intro2_type9.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_construction.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_initial_production.hpp"
#include "qel_game/scheduler/task_states/go_to_job_task_state.hpp"
#include "qel_game/scheduler/task_states/run_away_task_state.hpp"

namespace qel_game::ordinary_type9_current_task {

namespace {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity::OrdinaryType9SelectedRuntimeKind;
using F = ActorTaskRuntimeFamily;
using RK = OrdinaryType9SelectedRuntimeKind;

// Masks the packed anchor part of an anchor word; the anchor state sits in the bits above it.
constexpr std::uint64_t LOW48 = 0xFFFF'FFFF'FFFFull;
// Key for both the program and the style lookup when the fleeing context is rebuilt.
constexpr std::uint32_t RUN_AWAY_CLASS = 10;

// Puts the state at bit 48 and up, above the packed anchor: state 2 with packed 0x30 gives
// 0x0002'0000'0000'0030. The packed part has to stay within 48 bits, or it would mix with the
// state that authenticates_identity compares on its own.
std::uint64_t anchor_word(const entity::OrdinaryType9PendingInitialSelection& c) {
  return std::uint64_t{c.anchor_state} << 48 | c.anchor_packed();
}

// What the person's three slots hold: each one's task state (none for an
// empty slot or a task without its state).
struct SlotStates {
  // Indexed by the slot's enum value and null until filled. The pointers are borrowed from the
  // person's tasks, so this must not outlive a change to them.
  std::array<const ActorTaskRuntime*, actor_task_owner::ACTOR_TASK_SLOTS.size()> state{};
  const ActorTaskRuntime* in(ActorTaskSlot slot) const { return state[static_cast<std::size_t>(slot)]; }
  // An empty slot and a task without state both give no family, so comparing the result with a
  // family is false for them and needs no null test first.
  std::optional<F> family(ActorTaskSlot slot) const {
    const ActorTaskRuntime* held = in(slot);
    return held != nullptr ? std::optional(held->family()) : std::nullopt;
  }
};

// Reads the states alone; unlike graph_slots_hold it does not look at the wrapper flags.
SlotStates slot_states_of(const entity::Entity& e) {
  SlotStates states;
  for (const ActorTaskSlot slot : actor_task_owner::ACTOR_TASK_SLOTS) {
    states.state[static_cast<std::size_t>(slot)] = e.actor_tasks.state_in_slot(slot);
  }
  return states;
}

// Two things can be absent: the value may be unknown, or known to be empty. Both give null here.
// The pointer refers into the person.
const entity_behavior::BehaviorContextRuntime* resolved_context(const entity::Entity& e) {
  const auto* known = e.behavior_context.known_value();
  return known != nullptr && *known ? &**known : nullptr;
}

// The job a Go To Job task in Primary walks to, when it names one.
std::optional<std::uint32_t> walked_job(const entity::Entity& e) {
  // A first word of 0 means no job is named, so it becomes an empty optional; task_family_holds
  // pairs 0 with empty in the same way.
  const ActorTaskRuntime* primary = e.actor_tasks.state_in_slot(ActorTaskSlot::Primary);
  const auto* walk = primary != nullptr ? primary->get_if<F::GoToJob>() : nullptr;
  return walk != nullptr && walk->first_word != 0 ? std::optional(walk->first_word) : std::nullopt;
}

// The selected kind and the pending selection are dereferenced untested, so callers must have
// proved both present. The root publication and the two continuations are left unset;
// from_publication fills them afterwards.
Authority authority_from(const entity::Entity& e) {
  Authority a;
  a.entity_id = e.id;
  a.authored_spawn_index = intro2_type9::authored_spawn_index(e);
  a.initial_behavior = e.initial_behavior;
  if (const auto* context = resolved_context(e)) a.context = *context;
  a.kind = *e.type9_selected_runtime_kind;
  a.anchor_raw = anchor_word(*e.type9_pending_initial_selection);
  a.task_visits = task_visits_of(e);
  a.go_to_job_target = walked_job(e);
  return a;
}

// Whether the person's occupied slots are exactly `visits`, in slot order
// (what `task_visits_of` would give, without building the list), and
// `task(slot, id)` accepts each of their tasks.
template <class Task>
bool visits_hold_with(const entity::Entity& e, const Visits& visits, Task&& task) {
  // Counts the occupied slots matched so far and doubles as the index of the next expected visit.
  // With visits Primary 7 and Tertiary 9, a person who also holds a Secondary task fails at
  // Secondary, because visits[1] names Tertiary.
  std::size_t at = 0;
  for (const ActorTaskSlot slot : actor_task_owner::ACTOR_TASK_SLOTS) {
    const auto id = e.actor_tasks.task_in_slot(slot);
    if (!id) continue;
    // The size test must come first, since it keeps the index in range when the person holds more
    // tasks than were listed.
    if (at == visits.size() || visits[at].slot != slot || visits[at].task_id != *id || !task(slot, *id)) return false;
    ++at;
  }
  // Catches the opposite case, where visits remain that no occupied slot matched.
  return at == visits.size();
}

bool visits_hold(const entity::Entity& e, const Visits& visits) {
  return visits_hold_with(e, visits, [](ActorTaskSlot, actor_task_owner::ActorTaskId) { return true; });
}

// Declared ahead because graph_slots_hold needs it; the definition is in a later unnamed
// namespace, which is the same one within this source file.
bool task_family_holds(std::optional<std::uint32_t> go_to_job_target, const SlotStates& slots,
                       const entity_collision_state::RetailRuntimeValue<std::optional<std::uint32_t>>& target,
                       RK kind);

// What the graph check asks of the slots: they hold exactly the tasks of
// `visits`, in slot order, each alive and out of its callbacks, and of the
// families `kind` requires. One pass finds each task's wrapper once.
bool graph_slots_hold(const Authority& a, const entity::Entity& e,
                      const entity_behavior::BehaviorContextRuntime& context, RK kind, const Visits& visits) {
  // Filled by the lambda during the walk. A refused task leaves it partly filled, so it is read
  // only once `held` is true.
  SlotStates slots;
  const bool held = visits_hold_with(e, visits, [&](ActorTaskSlot slot, actor_task_owner::ActorTaskId id) {
    const auto* wrapper = e.actor_tasks.wrappers().find(id);
    // A task that is still inside a callback refuses the whole graph, even if its id and slot
    // match.
    if (wrapper == nullptr || !wrapper->flags.alive || wrapper->flags.in_callback) return false;
    slots.state[static_cast<std::size_t>(slot)] = wrapper->state ? &*wrapper->state : nullptr;
    return true;
  });
  return held && task_family_holds(a.go_to_job_target, slots, context.target_handle_at_0x08, kind);
}

// The graph check of an authority built of the person as it stands: its
// identity words, context, kind and slots are the person's own, so of the
// check the person's life and its tasks are left.
bool holds_own_graph(const Authority& a, const entity::Entity& e) {
  // Dereferences the authority's context untested: callers first establish a resolved context and
  // an authority that carries the same one. Type, life and birth custody are tested here because
  // equality with the person's own words says nothing about them.
  return e.entity_type == 9 && e.live == 1 && !e.type9_birth_custody &&
         graph_slots_hold(a, e, *a.context, a.kind, a.task_visits);
}

}  // namespace

// Compares slot by slot, so an empty Secondary slot matches owners that name no candidate task.
bool attract_initial_owners_match(const entity::Entity& e, const OrdinaryType9AttractInitialOwners& owners) {
  if (owners.entity_id != e.id || e.actor_tasks.task_in_slot(ActorTaskSlot::Primary) != owners.primary_task_id ||
      e.actor_tasks.task_in_slot(ActorTaskSlot::Secondary) != owners.candidate_task_id ||
      e.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary) != owners.cue_task_id) {
    return false;
  }
  // A candidate task goes with the candidate owner's record of it, and only then.
  if (!owners.candidate_task_id) return !owners.candidate;
  // The record must name both this person and the same task as the owners do; a record left from
  // another candidate is refused.
  return owners.candidate && owners.candidate->entity_id == e.id &&
         owners.candidate->candidate_task_id == *owners.candidate_task_id;
}

// Empty slots are skipped, so the list can be shorter than three. Its order is that of
// ACTOR_TASK_SLOTS, which visits_hold_with relies on when it compares by position.
Visits task_visits_of(const entity::Entity& e) {
  Visits visits;
  for (const ActorTaskSlot slot : actor_task_owner::ACTOR_TASK_SLOTS) {
    if (const auto id = e.actor_tasks.task_in_slot(slot)) visits.push_back({slot, *id});
  }
  return visits;
}

// Compares what should stay the same while tasks and context change, which is why
// synchronize_run_away_task_visits can use it on a person whose graph no longer matches.
bool authenticates_identity(const Authority& a, const entity::Entity& e) {
  if (e.id != a.entity_id || e.entity_type != 9 || e.live != 1) return false;
  if (intro2_type9::authored_spawn_index(e) != a.authored_spawn_index) return false;
  const auto* mine = a.initial_behavior.known_value();
  const auto* theirs = e.initial_behavior.known_value();
  // Unknown matches unknown, and a known value matches a known one; the same rule then applies to
  // whether the known value is empty. Of two present behaviours just the programs are compared.
  if ((mine == nullptr) != (theirs == nullptr)) return false;
  if (mine != nullptr) {
    if (mine->has_value() != theirs->has_value()) return false;
    if (mine->has_value()) {
      const auto* p = (*mine)->program;
      const auto* q = (*theirs)->program;
      // The same catalogued program needs no comparison by value.
      if ((p == nullptr) != (q == nullptr) || (p != q && !(*p == *q))) return false;
    }
  }
  if (e.type9_birth_custody) return false;
  if (!e.type9_pending_initial_selection) return false;
  // The pending selection was proved present just above, as anchor_word's argument requires.
  const std::uint64_t anchor = anchor_word(*e.type9_pending_initial_selection);
  // The state must agree in every case, whatever the packed part says.
  if (anchor >> 48 != a.anchor_raw >> 48) return false;
  // With bit 0 of the state set, the packed part may differ from the recorded one. State 1
  // therefore accepts packed 0x30 against a recorded 0x40, while state 2 refuses it.
  return (anchor >> 48 & 1) != 0 || (anchor & LOW48) == (a.anchor_raw & LOW48);
}

// Context, kind and visits come from the arguments and not from the authority, which supplies
// identity and the job target. That lets a caller test a proposed next state before writing it
// into the authority.
bool authenticates_graph(const Authority& a, const entity::Entity& e,
                         const entity_behavior::BehaviorContextRuntime& context, RK kind, const Visits& visits) {
  if (!authenticates_identity(a, e)) return false;
  const auto* current = resolved_context(e);
  if (current == nullptr || !(*current == context)) return false;
  // A person with no selected kind compares unequal to any kind and is refused here.
  if (e.type9_selected_runtime_kind != kind) return false;
  return graph_slots_hold(a, e, context, kind, visits);
}

// The context test guards the dereference that follows it.
bool authenticates_graph(const Authority& a, const entity::Entity& e) {
  return a.context && authenticates_graph(a, e, *a.context, a.kind, a.task_visits);
}

// Checks families against the person's current states without asking for identity, matching ids or
// runnable tasks.
bool authenticates_task_family(std::optional<std::uint32_t> go_to_job_target, const entity::Entity& e,
                               const entity_collision_state::RetailRuntimeValue<std::optional<std::uint32_t>>& target,
                               RK kind) {
  return task_family_holds(go_to_job_target, slot_states_of(e), target, kind);
}

namespace {

// Each kind fixes which family sits in which slot, and some kinds also tie a handle inside the
// Primary task to the context's target. The family test comes first in those cases because
// primary_state is then dereferenced without a null test.
bool task_family_holds(std::optional<std::uint32_t> go_to_job_target, const SlotStates& slots,
                       const entity_collision_state::RetailRuntimeValue<std::optional<std::uint32_t>>& target,
                       RK kind) {
  const auto primary = slots.family(ActorTaskSlot::Primary);
  const auto secondary = slots.family(ActorTaskSlot::Secondary);
  const auto tertiary = slots.family(ActorTaskSlot::Tertiary);
  const ActorTaskRuntime* primary_state = slots.in(ActorTaskSlot::Primary);
  switch (kind) {
    case RK::RunAwayAcquiringPublished:
      return primary == F::SharedRetarget && secondary == F::TargetAcquisition && !tertiary;
    case RK::RunAwayFleeingPublished: {
      if (primary != F::RunAway || secondary || tertiary) return false;
      // Fleeing needs a target that is known and present, and equal to the tracked handle: target
      // 42 with tracked 42 holds, while an unknown or empty target does not.
      const auto* handle = target.known_value();
      return handle != nullptr && *handle &&
             **handle == primary_state->get_if<F::RunAway>()->private_state.tracked_entity_handle;
    }
    // The candidate in Secondary is optional, but the cue in Tertiary is required.
    case RK::AttractAttentionPublished:
      return primary == F::SharedRetarget && (!secondary || secondary == F::AttractAttentionCandidate) &&
             tertiary == F::AttractAttentionCue;
    case RK::AttractAttentionTargetRoutePublished: {
      if (primary != F::AttractAttentionTargetRoute || secondary || tertiary) return false;
      // Unlike fleeing, a known but empty target is acceptable here; an unknown one is not.
      const auto* handle = target.known_value();
      if (handle == nullptr) return false;
      const std::uint32_t route_target =
          primary_state->get_if<F::AttractAttentionTargetRoute>()->private_state.tracked_entity_handle;
      // An empty target pairs with a route handle of 0, and a present target with the same nonzero
      // handle. Target 5 needs route 5; a target present with value 0 never holds.
      return *handle ? route_target != 0 && route_target == **handle : route_target == 0;
    }
    case RK::WanderNearPublished:
      return primary == F::OrdinaryType9Wander && !secondary && !tertiary;
    case RK::GoToJobPublished: {
      if (primary != F::GoToJob || secondary || tertiary) return false;
      const std::uint32_t job = primary_state->get_if<F::GoToJob>()->first_word;
      // Job 0 requires that no target was recorded, and job 12 requires a recorded 12. This
      // mirrors how walked_job records the word.
      return job == 0 ? !go_to_job_target : go_to_job_target == job;
    }
    // No task layout is accepted for these kinds, so an authority of either kind never passes the
    // graph check.
    case RK::Carried:
    case RK::InitializerFailureFallbackPublished:
      return false;
  }
  // Reached when the value is none of the listed kinds.
  return false;
}

}  // namespace

// Refusals come before anything is built, and each moves the publication back to the caller. Once
// those tests pass, a mismatch counts as a broken invariant and stops the program instead.
std::expected<Authority, OrdinaryType9CurrentTaskPublication> from_publication(
    const entity::Entity& e, OrdinaryType9CurrentTaskPublication publication,
    const OrdinaryType9PublicationChecks& checks) {
  if (!checks.authenticates_publication(publication, e)) return std::unexpected(std::move(publication));
  // An Attract Attention root must carry its initial owners, and they must match the slots now;
  // other publications skip this test.
  if (const auto* root = std::get_if<OrdinaryType9RootPublication>(&publication);
      root != nullptr && root->root == OrdinaryType9Root::AttractAttention &&
      (!root->attract_initial_owners || !attract_initial_owners_match(e, *root->attract_initial_owners))) {
    return std::unexpected(std::move(publication));
  }
  if (resolved_context(e) == nullptr) return std::unexpected(std::move(publication));
  // Must precede authority_from, which dereferences both components.
  if (!e.type9_pending_initial_selection || !e.type9_selected_runtime_kind) {
    qel_core::fatal_stop("an exact root publication retains selected components");
  }
  Authority a = authority_from(e);
  // Kept in the record because the slots and context alone cannot give the route back. A root
  // publication is kept likewise, and an Attract Attention root is also stored as the
  // continuation.
  if (const auto* route = std::get_if<OrdinaryType9TargetRoute>(&publication)) a.target_route_continuation = *route;
  if (const auto* root = std::get_if<OrdinaryType9RootPublication>(&publication)) {
    a.root_publication = *root;
    if (root->root == OrdinaryType9Root::AttractAttention) a.attract_continuation = OrdinaryType9AttractPublication{*root};
  }
  // Proves the new record against the same person, adding the life, flag and family tests that
  // copying the words did not make.
  if (!authenticates_graph(a, e)) qel_core::fatal_stop("assertion failed: authority.authenticates_retained_entity(entity)");
  return a;
}

namespace {

// What every completed visit needs of the person: it is the person its
// construction made, with a resolved behaviour context and its selected
// components.
bool completes_visits(const entity::Entity& e) {
  // The receipt decides which construction check applies; a person without one is checked through
  // its intro2 allocation. A true result also lets callers dereference the context, pending
  // selection and kind, so it has to run before those reads.
  const bool constructed = e.type9_native_receipt
                               ? ordinary_type9_construction::authenticates_entity(*e.type9_native_receipt, e)
                               : intro2_type9::intro2_type9_allocation_authenticates(e);
  return constructed && resolved_context(e) != nullptr && e.type9_pending_initial_selection &&
         e.type9_selected_runtime_kind;
}

// The root kinds a plain completion hands over.
bool completes_plainly(RK kind) {
  // The two Attract Attention kinds are excluded since they complete with evidence of their own,
  // initial owners or a route. The remaining kinds complete in no form.
  return kind == RK::RunAwayAcquiringPublished || kind == RK::RunAwayFleeingPublished ||
         kind == RK::WanderNearPublished || kind == RK::GoToJobPublished;
}

// The words of `a` beyond those the graph check holds to the person (its
// id, spawn index, context, kind and slots) equal the person's own.
bool other_words_of(const Authority& a, const entity::Entity& e) {
  // An authority_from result never carries a publication or continuation, so an authority that
  // still has one is unequal, even when all its other words match. The pending selection must be
  // present.
  return a.initial_behavior == e.initial_behavior && a.anchor_raw == anchor_word(*e.type9_pending_initial_selection) &&
         a.go_to_job_target == walked_job(e) && !a.root_publication && !a.attract_continuation &&
         !a.target_route_continuation;
}

// Whether `a` equals authority_from(e), field by field, without the copy.
bool is_authority_of(const Authority& a, const entity::Entity& e) {
  // A field added to the authority has to be compared here or in other_words_of; the debug
  // comparison in plain_completion_gives stops when this and real equality disagree.
  const auto* context = resolved_context(e);
  return a.entity_id == e.id && a.authored_spawn_index == intro2_type9::authored_spawn_index(e) &&
         (context == nullptr ? !a.context : a.context == *context) && a.kind == *e.type9_selected_runtime_kind &&
         visits_hold(e, a.task_visits) && other_words_of(a, e);
}

}  // namespace

bool plain_completion_gives(const Authority& a, const entity::Entity& e) {
  // completes_visits goes first because the kind is dereferenced right after it, and again in
  // is_authority_of.
  if (!completes_visits(e) || !completes_plainly(*e.type9_selected_runtime_kind)) return false;
  const bool same = is_authority_of(a, e);
  // An authority equal to the person's own already holds its identity words,
  // context, kind and slots: of the graph check the person's life and its
  // tasks are left.
  const bool holds = same && holds_own_graph(a, e);
#ifndef NDEBUG
  // Debug builds do build the authority and run the full graph check, so both shortcuts are held
  // to the long way round.
  if (same != (a == authority_from(e)) || holds != (same && authenticates_graph(a, e))) {
    qel_core::fatal_stop("a person's authority compares as the one it would build");
  }
#endif
  return holds;
}

// Valid straight after an accepted graph check, as life and tasks are not looked at again here. It
// still asks for construction and a plainly completing kind, which that check does not cover.
bool plain_completion_gives_after_graph(const Authority& a, const entity::Entity& e) {
  // The graph check held the authority's id, spawn index, context, kind and
  // slots to the person's and proved its tasks: the other words are left.
  const bool holds =
      completes_visits(e) && completes_plainly(*e.type9_selected_runtime_kind) && other_words_of(a, e);
#ifndef NDEBUG
  // Debug builds test the caller's precondition as well as the answer.
  if (!authenticates_graph(a, e) || holds != plain_completion_gives(a, e)) {
    qel_core::fatal_stop("a person whose graph its authority holds completes as the full check says");
  }
#endif
  return holds;
}

std::expected<Authority, OrdinaryType9CompletedNativeVisit> from_completed_native_visit(
    const entity::Entity& e, OrdinaryType9CompletedNativeVisit completed, bool graph_proved) {
  // Comes first since the kind read below and authority_from both depend on it.
  if (!completes_visits(e)) return std::unexpected(std::move(completed));
  const RK kind = *e.type9_selected_runtime_kind;
  // The alternatives are tried in turn, so the last branch can hold nothing but the initial owners
  // and its std::get cannot throw.
  if (std::holds_alternative<OrdinaryType9PlainCompletion>(completed)) {
    if (!completes_plainly(kind)) return std::unexpected(std::move(completed));
  } else if (const auto* route = std::get_if<OrdinaryType9TargetRouteCompletion>(&completed)) {
    // The id alone would not do: if another task has taken the Primary slot since, the route is no
    // longer what the person runs.
    if (kind != RK::AttractAttentionTargetRoutePublished || route->entity_id != e.id ||
        e.actor_tasks.task_in_slot(ActorTaskSlot::Primary) != route->route_task_id) {
      return std::unexpected(std::move(completed));
    }
  } else if (kind != RK::AttractAttentionPublished ||
             !attract_initial_owners_match(e, std::get<OrdinaryType9AttractInitialOwners>(completed))) {
    return std::unexpected(std::move(completed));
  }
  // Built from the person as it is now, without any continuation; the evidence handed over is used
  // for checking and is not stored.
  Authority a = authority_from(e);
  // A graph check that accepted the person proved its life and the slots the
  // person's own authority names (its visits, kind and context are the
  // person's; the walked job is the walk's own).
  const bool holds = graph_proved || holds_own_graph(a, e);
#ifndef NDEBUG
  // Runs even when graph_proved is passed, so a wrong claim by the caller stops a debug build.
  if (holds != authenticates_graph(a, e)) qel_core::fatal_stop("a person's own authority holds its graph as checked");
#endif
  // Nothing has been moved out of `completed` before this point, so the caller gets it back whole.
  if (!holds) return std::unexpected(std::move(completed));
  return a;
}

// Dispatches on which record the owner holds; an initial production has its own check.
bool authenticates_retained_entity(const OrdinaryType9ProductionAuthority& authority, const entity::Entity& e) {
  if (const auto* initial = std::get_if<entity::FreshLevel1Type9InitialProductionOwner>(&authority)) {
    return ordinary_type9_initial_production::authenticates_retained_entity(*initial, e);
  }
  return authenticates_graph(std::get<Authority>(authority), e);
}

// An initial production just has its visits refreshed. A current-task authority moves from
// acquiring to fleeing once the person is shown to have made that step, and a false result leaves
// either record unchanged.
bool synchronize_run_away_task_visits(OrdinaryType9ProductionAuthority& authority, const entity::Entity& e) {
  if (auto* initial = std::get_if<entity::FreshLevel1Type9InitialProductionOwner>(&authority)) {
    if (initial->branch != entity::FreshLevel1Type9InitialProductionBranch::RunAway || initial->entity_id != e.id) {
      return false;
    }
    for (const ActorTaskSlot slot : actor_task_owner::ACTOR_TASK_SLOTS) {
      const auto id = e.actor_tasks.task_in_slot(slot);
      // Empty slots are overwritten with a default visit, so the id of a finished task does not
      // linger. No family is checked on this path.
      initial->task_visits[static_cast<std::size_t>(slot)] =
          id ? entity::InitialPersonTaskVisit{*id, slot} : entity::InitialPersonTaskVisit{};
    }
    return true;
  }
  Authority& a = std::get<Authority>(authority);
  // Nothing to follow if the record still holds, which also makes repeated calls harmless after
  // the switch to fleeing.
  if (authenticates_graph(a, e)) return true;
  // Acquiring is the one kind that may advance. Identity is checked afresh because the failed
  // graph check does not tell which part failed.
  if (a.kind != RK::RunAwayAcquiringPublished || !authenticates_identity(a, e) || !a.context) return false;
  const ActorTaskRuntime* primary = e.actor_tasks.state_in_slot(ActorTaskSlot::Primary);
  const auto* run = primary != nullptr ? primary->get_if<F::RunAway>() : nullptr;
  // The person must already have the Run Away state in Primary, since its tracked handle becomes
  // the expected target.
  if (run == nullptr) return false;

  // The context the person should now have, built independently of the one it holds. The choice
  // list source and auxiliary word carry over from the acquiring context, and the target is the
  // tracked handle. It stays empty when the program or style lookup gives nothing.
  std::optional<entity_behavior::BehaviorContextRuntime> fleeing;
  const entity_behavior::BehaviorProgram* program = entity_behavior::behavior_program(RUN_AWAY_CLASS);
  const entity_behavior::BehaviorStyle* style = entity_behavior::audited_behavior_style(RUN_AWAY_CLASS, 1);
  if (program != nullptr && style != nullptr) {
    fleeing = entity_behavior::BehaviorContextRuntime::named_audited(
        *program, 1, a.context->choice_list_source,
        entity_collision_state::RetailRuntimeValue<std::optional<std::uint32_t>>::known(
            run->private_state.tracked_entity_handle),
        a.context->auxiliary_word_at_0x0c, *style);
  }
  const auto* known = e.behavior_context.known_value();
  // Known but empty is kept apart from unknown: here a failed rebuild stops the program, while for
  // an unknown context it merely returns false.
  if (known != nullptr && !*known) {
    if (!fleeing) qel_core::fatal_stop("audited fleeing context");
    return false;
  }
  if (known == nullptr || !fleeing) return false;
  // Taken from the person, so ids and slots match by construction; the graph check below adds the
  // runnable and family tests.
  const Visits visits = task_visits_of(e);
  // The authority still says acquiring at this point, so the fleeing context, kind and visits are
  // passed explicitly.
  if (!(**known == *fleeing) || !authenticates_graph(a, e, *fleeing, RK::RunAwayFleeingPublished, visits)) {
    return false;
  }
  // Written together after all checks have passed, because the three describe one state: a fleeing
  // kind beside acquiring visits would fail the next graph check. Identity words keep their
  // recorded values.
  a.context = *fleeing;
  a.kind = RK::RunAwayFleeingPublished;
  a.task_visits = visits;
  return true;
}

}  // namespace qel_game::ordinary_type9_current_task
