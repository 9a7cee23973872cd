/*
 * Moves a person from its current root behaviour to the attract-attention root that a reselection
 * plan has chosen. Both apply functions run the same preflight first: it changes nothing and
 * compares the person with the plan and with evidence captured earlier, so a refusal hands the
 * plan back to the caller. Only then does the commit step install the replacement context, run the
 * setup transaction and issue the candidate and cue owners. Nothing is rolled back once the commit
 * has begun, so a failing transaction gives its own outcome instead of a refusal.
 */
#include "qel_game/families/ordinary_type9/ordinary_type9_root_attract_attention_application.hpp"

#include <algorithm>

#include "qel_core/fatal.hpp"
#include "qel_game/families/main_base_abort/main_base_type9_abort.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_cargo.hpp"

namespace qel_game::ordinary_type9_root_attract_attention_application {

namespace {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity::OrdinaryType9SelectedRuntimeKind;
using entity_behavior::BehaviorContextRuntime;
using ErrorKind = OrdinaryType9RootAttractAttentionPreflightErrorKind;
using Error = OrdinaryType9RootAttractAttentionPreflightError;
using F = ActorTaskRuntimeFamily;
using K = OrdinaryType9SelectedRuntimeKind;
using P = OrdinaryType9RootPredecessorKind;
using Auth = ordinary_type9_attract_attention_predecessor::OrdinaryType9RootAttractAttentionPublicationAuth;

// Each model slot and the active model must equal this number, or the preflight refuses the
// person.
constexpr std::uint16_t PERSON_MODEL = 558;
// Covers bits 0x4000 and 0x2000 of the state word. Both must be known before the word is trusted
// to say that the person is not dying.
constexpr std::uint32_t ACTIVE_MODEL_BITS = 0x6000;
constexpr std::uint32_t DYING = 0x4000;

// For errors that need at most one number. Errors that carry snapshots, slots or a pair of
// differing values are filled in where they arise.
std::unexpected<Error> fails(ErrorKind kind, std::uint32_t actual = 0) {
  Error e;
  e.kind = kind;
  e.actual = actual;
  return std::unexpected(std::move(e));
}

// Gives null both for an unresolved context and for one known to be absent. Callers that report
// the two differently must test is_unresolved() first. The pointer leads into the argument, so it
// must not be used after that context is replaced.
const BehaviorContextRuntime* known(const entity_collision_state::RetailOptional<BehaviorContextRuntime>& context) {
  const auto* k = context.known_value();
  return k != nullptr && *k ? &**k : nullptr;
}

// Stops the program on a class without a behaviour program. The classes asked for here are fixed
// in the code, so a miss means broken tables and not a bad person.
const entity_behavior::BehaviorProgram& program_of_class(std::uint8_t class_id) {
  const auto* program = entity_behavior::behavior_program(class_id);
  if (program == nullptr) qel_core::fatal_stop("supported predecessor is statically audited");
  return *program;
}

// An empty slot gives false, just like a slot of another family. This looks at the runtime state
// while empty() looks at the task, so a task without a state would pass neither test.
bool holds(const entity::ActorTasks& tasks, ActorTaskSlot slot, F family) {
  const ActorTaskRuntime* state = tasks.state_in_slot(slot);
  return state != nullptr && state->family() == family;
}
bool empty(const entity::ActorTasks& tasks, ActorTaskSlot slot) { return !tasks.task_in_slot(slot); }

// Whether the selected kind fits the predecessor.
bool kind_fits(K kind, P predecessor) {
  // RunAway and AttractAttention each accept two kinds, one for each published stage; the others
  // accept exactly one. A predecessor value outside the enumerators reaches the false below.
  switch (predecessor) {
    case P::Carried: return kind == K::Carried;
    case P::RunAway: return kind == K::RunAwayAcquiringPublished || kind == K::RunAwayFleeingPublished;
    case P::AttractAttention: return kind == K::AttractAttentionPublished || kind == K::AttractAttentionTargetRoutePublished;
    case P::Wander: return kind == K::WanderNearPublished;
    case P::GoToJob: return kind == K::GoToJobPublished;
  }
  return false;
}

// Carried has no class here and ends in the fatal stop, so callers must deal with it before
// asking.
std::uint8_t class_of(P predecessor) {
  switch (predecessor) {
    case P::RunAway: return 10;
    case P::AttractAttention: return attract_attention::ATTRACT_CLASS;
    case P::Wander: return 6;
    case P::GoToJob: return 54;
    case P::Carried: break;
  }
  qel_core::fatal_stop("supported predecessor is statically audited");
}

// Two unresolved values count as the same, but an unresolved value never equals a known one:
// unresolved against known 0 is false, known 5 against known 5 is true. The unresolved test must
// stay in front, since it keeps the values from being read when there are none.
template <class T>
bool same_state(const entity_collision_state::RetailRuntimeValue<T>& a, const entity_collision_state::RetailRuntimeValue<T>& b) {
  return a.is_unresolved() == b.is_unresolved() && (a.is_unresolved() || *a.known_value() == *b.known_value());
}

// The commit and the transaction, after the preflight passed.
OrdinaryType9RootAttractAttentionApplicationOutcome commit(const OrdinaryType9RootWanderEntityFacts& facts,
                                                           const entity::EntityTypeRuntimeMetadata& metadata,
                                                           OrdinaryType9RootReselectionPlan plan,
                                                           const OrdinaryType9RootAttractAttentionPreflightedPlan& preflighted,
                                                           OrdinaryType9RootWanderPredecessorParts& parts,
                                                           initializer::AttractAttentionInitialSetupAdapter& adapter,
                                                           initializer::AttractAttentionDelivery& delivery) {
  // From here on only plan.replacement is used; the candidate list has served its purpose.
  plan.candidates = {};
  // The replacement goes in before the transaction runs, and this function does not put the former
  // context back if the transaction then fails.
  parts.context = entity_collision_state::RetailOptional<BehaviorContextRuntime>::known(plan.replacement);
  // Read once, so that the transaction and the cue owner work from the same position.
  const std::uint64_t position = facts.position_raw();
  auto transaction = initializer::run_attract_attention_transaction(parts, adapter, delivery,
                                                                    preflighted.target_speed_base_raw, position);
  // The context is already replaced, so this cannot be reported as a refusal with the plan
  // returned. The outcome carries the effects so far along with the failure.
  if (transaction.failure) {
    return OrdinaryType9RootAttractAttentionInitializerFallbackPublished{transaction.effects, *transaction.failure};
  }
  // The lowest bit of the random sample decides whether there is a candidate: a sample of 0x0003
  // is odd and must have one, 0x0002 is even and must have none.
  const bool odd = (transaction.effects.parity_random_sample_low16 & 1) != 0;
  const BehaviorContextRuntime& context = plan.replacement;
  // The result has two layers: the outer one says whether the task graph was acceptable, the inner
  // one whether a candidate exists. A missing inner value is normal for an even sample.
  auto candidate = attract_attention::issue_attract_attention_candidate_owner_for_root_reselection_parts(
      facts.entity_id, parts.tasks, context, preflighted.actor_common_axis);
  if (!candidate) qel_core::fatal_stop("successful root class-45 transaction has an exact Candidate graph");
  // Cross-checks the sample against the tasks the transaction left behind. A disagreement stops
  // the program, because the published owners would contradict the live tasks.
  if (candidate->has_value() != odd) {
    qel_core::fatal_stop("assertion failed: published Candidate suffix and live Secondary lease must agree");
  }
  // Unlike the candidate, the cue is required for both parities; the parity is passed on to it.
  auto cue = attract_attention::issue_attract_attention_cue_owner_for_root_reselection_parts(
      facts.entity_id, parts.tasks, metadata, context, preflighted.actor_common_axis, odd, position);
  if (!cue) qel_core::fatal_stop("successful root class-45 transaction has an exact Cue graph");

  // The preflight has already required both pieces to be known and present, which is what allows
  // the double dereference below. They are fetched again here because the transaction was given
  // the parts to change.
  const auto* sub_a = parts.sub_a.known_value();
  const auto* animation = parts.animation.known_value();
  // Built after the transaction, so that the snapshot, the slot visits and the task states
  // describe the new tasks. The model slots, the active model and the initial behaviour come from
  // the facts gathered beforehand.
  Auth publication{ordinary_type9_root_wander_application::owner_snapshot_of(facts, parts),
                   facts.model_slots,
                   facts.active_model,
                   facts.initial_behavior,
                   context,
                   *parts.selected_components,
                   K::AttractAttentionPublished,
                   preflighted.actor_common_axis,
                   **sub_a,
                   **animation,
                   ordinary_type9_attract_attention_predecessor::slot_visits(parts.tasks),
                   attract_attention::task_states_parts(parts.tasks)};
  return OrdinaryType9RootAttractAttentionPublished{std::move(publication), *candidate, *cue, transaction.effects};
}

}  // namespace

// Any kind not listed becomes Carried. That does not let it through: kind_fits() accepts only
// K::Carried for that predecessor, so the preflight later refuses the rest as unsupported.
OrdinaryType9RootPredecessorKind predecessor_kind_of(K kind) {
  switch (kind) {
    case K::RunAwayAcquiringPublished:
    case K::RunAwayFleeingPublished: return P::RunAway;
    case K::AttractAttentionPublished:
    case K::AttractAttentionTargetRoutePublished: return P::AttractAttention;
    case K::WanderNearPublished: return P::Wander;
    case K::GoToJobPublished: return P::GoToJob;
    default: return P::Carried;
  }
}

// Captures what the preflight later compares with the person, so it has to be taken before the
// tasks, axis, drive or animation can change. Gives nothing when one of the last three is
// unresolved, or when the drive or animation is known to be absent.
std::optional<OrdinaryType9AttractAttentionPredecessorEvidence> OrdinaryType9AttractAttentionPredecessorEvidence::of(
    const entity::Entity& person, OrdinaryType9RootPredecessorKind kind) {
  const auto* axis = person.actor_common_axis.known_value();
  const auto* sub_a = person.propulsion_runtime.known_value();
  const auto* animation = person.actor_animation_runtime.known_value();
  if (axis == nullptr || sub_a == nullptr || !*sub_a || animation == nullptr || !*animation) return std::nullopt;
  return OrdinaryType9AttractAttentionPredecessorEvidence{
      ordinary_type9_root_wander_application::task_visits_of(person.actor_tasks), *axis, **sub_a, **animation, kind};
}

// Checks that the context and the three task slots look as the predecessor would have left them.
// The predecessor picks the class while the kind picks the style and slots, and the two are not
// compared here: callers must pass a pair that fits, as the parts preflight does by calling
// kind_fits() first.
std::expected<void, PredecessorGraphError> preflight_predecessor_graph(const entity::ActorTasks& tasks,
                                                                       const BehaviorContextRuntime& c, K kind,
                                                                       OrdinaryType9RootPredecessorKind predecessor) {
  using G = PredecessorGraphError;
  // Must come before class_of(), which stops the program on Carried. Any mismatch, even one in the
  // context, is reported as a graph mismatch.
  if (predecessor == P::Carried) {
    if (!ordinary_type9_cargo::carrying_graph_matches(tasks, c, attract_attention::ATTRACT_CLASS, 0)) {
      return std::unexpected(G::TaskGraphMismatch);
    }
    return {};
  }
  if (predecessor == P::AttractAttention) {
    using M = ordinary_type9_attract_attention_predecessor::AttractAttentionPredecessorMatch;
    // Each result returns, so the general check below is left with RunAway, Wander and GoToJob.
    switch (ordinary_type9_attract_attention_predecessor::authenticate_ordinary_type9_attract_attention_predecessor(tasks, c, kind)) {
      case M::ContextMismatch: return std::unexpected(G::ContextDoesNotMatchSelectedKind);
      case M::GraphMismatch: return std::unexpected(G::TaskGraphMismatch);
      case M::Match: return {};
    }
  }
  const std::uint8_t class_id = class_of(predecessor);
  const entity_behavior::BehaviorProgram& program = program_of_class(class_id);
  const auto* source = c.choice_list_source.known_value();
  // The context must still name the predecessor's own program and draw on the type's default
  // choice list. A context from another behaviour fails here before its style or tasks are looked
  // at.
  if (c.descriptor != entity_behavior::BehaviorDescriptorIdentity::named(program) || source == nullptr ||
      *source != entity_behavior::BehaviorChoiceListSource::type_default()) {
    return std::unexpected(G::ContextDoesNotMatchSelectedKind);
  }
  // Fleeing is the second stage of running away and uses style 1 of its class. The other kinds
  // must still be on the program's initial style.
  const bool fleeing = kind == K::RunAwayFleeingPublished;
  const entity_behavior::BehaviorStyle* style =
      fleeing ? entity_behavior::audited_behavior_style(class_id, 1) : &program.initial_style;
  const std::uint32_t index = fleeing ? 1 : program.initial_style_table_index_raw;
  const auto* active = c.active_style.audited();
  // The style and its table index are checked together, so a context with the right style but a
  // stale index is refused. For a fleeing person the index must be 1. The failure counts as a
  // graph mismatch, not a context mismatch.
  if (style == nullptr || active == nullptr || *active != *style || c.style_table_index_raw_at_0x10 != index) {
    return std::unexpected(G::TaskGraphMismatch);
  }
  const auto Pr = ActorTaskSlot::Primary, S = ActorTaskSlot::Secondary, T = ActorTaskSlot::Tertiary;
  // Stays false for any kind the switch does not list, so an unexpected kind is refused.
  bool graph = false;
  switch (kind) {
    case K::RunAwayAcquiringPublished:
      // Acquiring is the one kind here with two tasks; the others need a Primary task alone and
      // both other slots empty.
      graph = holds(tasks, Pr, F::SharedRetarget) && holds(tasks, S, F::TargetAcquisition) && empty(tasks, T);
      break;
    case K::RunAwayFleeingPublished: graph = holds(tasks, Pr, F::RunAway) && empty(tasks, S) && empty(tasks, T); break;
    case K::WanderNearPublished:
      graph = holds(tasks, Pr, F::OrdinaryType9Wander) && empty(tasks, S) && empty(tasks, T);
      break;
    case K::GoToJobPublished: graph = holds(tasks, Pr, F::GoToJob) && empty(tasks, S) && empty(tasks, T); break;
    default: break;
  }
  if (!graph) return std::unexpected(G::TaskGraphMismatch);
  return {};
}

// Checks the plan by itself, without the person: first that the selection is the attract-attention
// choice, then that the replacement context is the one this choice produces.
std::expected<void, Error> preflight_root_attract_attention_plan(const OrdinaryType9RootReselectionPlan& plan) {
  const entity_behavior::BehaviorProgram& program = program_of_class(attract_attention::ATTRACT_CLASS);
  const auto* weighted =
      std::get_if<ordinary_type9_root_reselection::OrdinaryType9RootSelection::Weighted>(&plan.selection.choice);
  // A selection that was not weighted leaves the pointer null and is refused at once. The programs
  // are compared by content and not by address.
  if (weighted == nullptr ||
      weighted->initializer_identity != ordinary_type9_initial_selection::OrdinaryType9InitializerKind::AttractAttention ||
      weighted->selection.choice_index != 1 || weighted->selection.program == nullptr ||
      *weighted->selection.program != program || program.initial_style.frame_address != attract_attention::ATTRACT_STYLE_FRAME) {
    return fails(ErrorKind::SelectionIsNotCanonicalAttractAttention);
  }
  const BehaviorContextRuntime& r = plan.replacement;
  // The current context is the measure for the two words a root change must carry over. It has to
  // be known and present, or the replacement cannot be judged.
  const BehaviorContextRuntime* expected = known(plan.current);
  const auto* source = r.choice_list_source.known_value();
  const auto* style = r.active_style.audited();
  // The replacement starts on the initial style at index 0 with the default choice list, and keeps
  // the target handle and auxiliary word of the current context unchanged.
  const bool canonical = r.descriptor == entity_behavior::BehaviorDescriptorIdentity::named(program) &&
                         style != nullptr && *style == program.initial_style && source != nullptr &&
                         *source == entity_behavior::BehaviorChoiceListSource::type_default() &&
                         r.style_table_index_raw_at_0x10 == 0 && expected != nullptr &&
                         same_state(r.target_handle_at_0x08, expected->target_handle_at_0x08) &&
                         same_state(r.auxiliary_word_at_0x0c, expected->auxiliary_word_at_0x0c);
  if (!canonical) return fails(ErrorKind::ReplacementContextIsNotCanonicalAttractAttention);
  return {};
}

// Reports only the first check that fails, so the order decides which error a caller sees. On
// success it passes on the context, the axis and the base target speed, so that the commit need
// not look them up again.
std::expected<OrdinaryType9RootAttractAttentionPreflightedPlan, Error> preflight_root_attract_attention_parts(
    const OrdinaryType9RootWanderEntityFacts& facts, const entity::EntityTypeRuntimeMetadata& metadata,
    const OrdinaryType9RootReselectionPlan& plan, const OrdinaryType9AttractAttentionPredecessorEvidence& evidence,
    const OrdinaryType9RootWanderPredecessorParts& parts) {
  if (!facts.live) return fails(ErrorKind::EntityInactive);
  if (!main_base_type9_abort::exact_level_one_type9_metadata(metadata)) return fails(ErrorKind::MetadataNotExact);
  if (facts.entity_type != 9) return fails(ErrorKind::EntityTypeMismatch, facts.entity_type);
  // The error carries all the slots, since a single number could not show which of them differs.
  if (!std::ranges::all_of(facts.model_slots, [](const auto& m) { return m == PERSON_MODEL; })) {
    Error e;
    e.kind = ErrorKind::ModelSlotsMismatch;
    e.model_slots = facts.model_slots;
    return std::unexpected(std::move(e));
  }
  // An absent active model is also refused and is reported as 0.
  if (facts.active_model != PERSON_MODEL) return fails(ErrorKind::ActiveModelMismatch, facts.active_model.value_or(0));
  // With both bits known, a value of 0x2000 passes and 0x6000 is refused because 0x4000 is set.
  // With a known mask of 0x2000 the person is refused whatever the value, since nobody can tell
  // whether it is dying.
  if ((parts.state_word.known_mask & ACTIVE_MODEL_BITS) != ACTIVE_MODEL_BITS || (parts.state_word.value & DYING) != 0) {
    return fails(ErrorKind::ActiveModelSlotUnresolvedOrDying);
  }
  if (facts.pending_initial_selection_present) return fails(ErrorKind::PendingInitialSelectionStillPresent);
  if (facts.death_component_present) return fails(ErrorKind::DeathComponentCustodyPresent);
  // Rebuilds the owner snapshot and compares it with the one in the plan. A plan made before the
  // person changed is refused here and not applied to a different state.
  if (const intro2_type9::Candidate actual = ordinary_type9_root_wander_application::owner_snapshot_of(facts, parts);
      actual != plan.person) {
    Error e;
    e.kind = ErrorKind::OwnerSnapshotChanged;
    e.expected_snapshot = plan.person;
    e.actual_snapshot = actual;
    return std::unexpected(std::move(e));
  }
  // Has to precede the null test, because known() gives null for an unresolved context too.
  if (parts.context.is_unresolved()) return fails(ErrorKind::CurrentContextUnresolved);
  const BehaviorContextRuntime* context = known(parts.context);
  if (context == nullptr) return fails(ErrorKind::CurrentContextAbsent);
  // Makes the plan's idea of the current context equal to the real one. The later plan check
  // relies on this when it compares the replacement with plan.current.
  if (plan.current != parts.context) return fails(ErrorKind::CurrentContextChanged);
  // same_state() would accept two unresolved words as equal, so they are ruled out here.
  if (context->target_handle_at_0x08.is_unresolved() || context->auxiliary_word_at_0x0c.is_unresolved()) {
    return fails(ErrorKind::ContextWordsUnresolved);
  }
  if (!parts.selected_components || !parts.selected_kind) return fails(ErrorKind::SelectedComponentRuntimeUnavailable);
  if (!kind_fits(*parts.selected_kind, evidence.kind)) {
    return fails(ErrorKind::UnsupportedSelectedComponentKind, static_cast<std::uint32_t>(*parts.selected_kind));
  }
  // Catches tasks replaced since the evidence was taken, even where the new ones would form an
  // acceptable graph.
  if (!ordinary_type9_root_wander_application::task_visits_hold(parts.tasks, evidence.task_visits)) {
    return fails(ErrorKind::PredecessorTaskVisitsChanged);
  }
  // Keeps the two causes apart, so that the caller learns whether the context or the tasks are at
  // odds with the kind.
  if (auto graph = preflight_predecessor_graph(parts.tasks, *context, *parts.selected_kind, evidence.kind); !graph) {
    return fails(graph.error() == PredecessorGraphError::ContextDoesNotMatchSelectedKind
                     ? ErrorKind::PredecessorContextDoesNotMatchSelectedKind
                     : ErrorKind::PredecessorTaskGraphMismatch);
  }
  // The axis, the drive and the animation the caller saw.
  const auto* axis = facts.actor_common_axis.known_value();
  if (axis == nullptr) return fails(ErrorKind::ActorCommonAxisUnresolved);
  if (*axis != evidence.actor_common_axis) {
    Error e;
    e.kind = ErrorKind::PredecessorActorCommonAxisChanged;
    e.expected_axis = evidence.actor_common_axis;
    e.actual_axis = *axis;
    return std::unexpected(std::move(e));
  }
  const auto* sub_a = parts.sub_a.known_value();
  if (sub_a == nullptr || !*sub_a) return fails(ErrorKind::SubARuntimeUnavailable);
  const entity::SubAPropulsionRuntime& drive = **sub_a;
  // Only the target speed, the direction and the drive scale have to match the evidence; other
  // differences in the drive are tolerated. The error still carries both drives whole.
  if (!same_state(drive.target_speed_raw, evidence.sub_a.target_speed_raw) ||
      drive.direction_multiplier != evidence.sub_a.direction_multiplier ||
      drive.drive_scale_percent != evidence.sub_a.drive_scale_percent) {
    Error e;
    e.kind = ErrorKind::PredecessorSubAChanged;
    e.expected_sub_a = evidence.sub_a;
    e.actual_sub_a = drive;
    return std::unexpected(std::move(e));
  }
  const auto* animation = parts.animation.known_value();
  if (animation == nullptr || !*animation) return fails(ErrorKind::ActorAnimationRuntimeUnavailable);
  // The animation is compared whole, unlike the drive.
  if (**animation != evidence.animation) {
    Error e;
    e.kind = ErrorKind::PredecessorAnimationChanged;
    e.expected_animation = evidence.animation;
    e.actual_animation = **animation;
    return std::unexpected(std::move(e));
  }
  // The last check that can refuse.
  if (auto p = preflight_root_attract_attention_plan(plan); !p) return std::unexpected(p.error());
  // The metadata was found exact near the top, which implies this descriptor. Its absence is
  // therefore a broken assumption that stops the program, not a refusal.
  const auto* descriptor = metadata.propulsion.known_value();
  if (descriptor == nullptr || !*descriptor) {
    qel_core::fatal_stop("internal error: entered unreachable code: exact Type-9 metadata retains the Sub-A descriptor");
  }
  // The base speed is read as a signed 16-bit number, so a raw 0xFFFF would become -1.
  return OrdinaryType9RootAttractAttentionPreflightedPlan{*context, *axis,
                                                           static_cast<std::int16_t>((*descriptor)->target_speed_base_raw)};
}

OrdinaryType9RootAttractAttentionApplicationOutcome apply_ordinary_type9_root_attract_attention_from_predecessor(
    entity::Entity& person, const entity::EntityTypeRuntimeMetadata& metadata, OrdinaryType9RootReselectionPlan plan,
    const OrdinaryType9AttractAttentionPredecessorEvidence& evidence, qel_formats::world_random::WorldRandom& random,
    initializer::AttractAttentionDelivery& delivery) {
  // Moves the plan into the failure. Each use must return at once, because the plan is spent
  // afterwards.
  const auto refuse = [&](ErrorKind kind) {
    Error e;
    e.kind = kind;
    return OrdinaryType9RootAttractAttentionApplicationFailure{std::move(plan), e};
  };
  // The person's own pieces are checked in place before anything is lent.
  if (person.behavior_context.is_unresolved()) return refuse(ErrorKind::CurrentContextUnresolved);
  if (known(person.behavior_context) == nullptr) return refuse(ErrorKind::CurrentContextAbsent);
  if (!person.type9_pending_initial_selection || !person.type9_selected_runtime_kind) {
    return refuse(ErrorKind::SelectedComponentRuntimeUnavailable);
  }
  const auto* sub_a = person.propulsion_runtime.known_value();
  if (sub_a == nullptr || !*sub_a) return refuse(ErrorKind::SubARuntimeUnavailable);
  const auto* animation = person.actor_animation_runtime.known_value();
  if (animation == nullptr || !*animation) return refuse(ErrorKind::ActorAnimationRuntimeUnavailable);

  const OrdinaryType9RootWanderEntityFacts facts = OrdinaryType9RootWanderEntityFacts::from_entity(person);
  OrdinaryType9RootWanderPredecessorParts parts = OrdinaryType9RootWanderPredecessorParts::of(person);
  // The plan is only read here, so it is still whole when the failure below hands it back.
  auto preflighted = preflight_root_attract_attention_parts(facts, metadata, plan, evidence, parts);
  if (!preflighted) return OrdinaryType9RootAttractAttentionApplicationFailure{std::move(plan), preflighted.error()};
  // This form prepares every setup it asks for: no veto is consulted.
  initializer::RandomCell cell(random);
  // The adapter is given the cell, so the cell is declared first and lives until the commit has
  // returned.
  initializer::AttractAttentionInitialSetupAdapter adapter(cell, initializer::SetupCopy::Predecessor);
  return commit(facts, metadata, std::move(plan), *preflighted, parts, adapter, delivery);
}

// For callers that already hold the person's facts and parts. Both must describe the same person
// at the same moment, since the owner snapshot is built from the two together. Missing pieces are
// found by the preflight itself, so the separate checks of the entity form are not repeated.
OrdinaryType9RootAttractAttentionApplicationOutcome apply_ordinary_type9_root_attract_attention_from_predecessor_parts(
    const OrdinaryType9RootWanderEntityFacts& facts, const entity::EntityTypeRuntimeMetadata& metadata,
    OrdinaryType9RootReselectionPlan plan, const OrdinaryType9AttractAttentionPredecessorEvidence& evidence,
    OrdinaryType9RootWanderPredecessorParts parts, initializer::RandomCell& random,
    initializer::AttractAttentionDelivery& delivery, initializer::SetupVeto veto) {
  auto preflighted = preflight_root_attract_attention_parts(facts, metadata, plan, evidence, parts);
  if (!preflighted) return OrdinaryType9RootAttractAttentionApplicationFailure{std::move(plan), preflighted.error()};
  // Differs from the entity form in three ways: the caller's own random cell is used, the setup
  // copy is the Parts one, and the caller's veto is handed to the adapter.
  initializer::AttractAttentionInitialSetupAdapter adapter(random, initializer::SetupCopy::Parts, veto);
  return commit(facts, metadata, std::move(plan), *preflighted, parts, adapter, delivery);
}

}  // namespace qel_game::ordinary_type9_root_attract_attention_application
