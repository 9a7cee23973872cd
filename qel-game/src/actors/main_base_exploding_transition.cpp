/*
 * Finishes an exploding person's countdown by running a fixed chain of checks over the owner's
 * record, its step and the stored entity, then writing the end in one go. The first check that
 * fails decides the outcome, so their order is part of the behaviour. The terminal behaviour is
 * worked out into a local during the checks, and the entity and the queue are written only after
 * the last one. debug_text() turns the outcome into the text that the tests compare.
 */
#include "qel_game/actors/main_base_exploding_transition.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "qel_game/actors/main_base_deferred_destroy.hpp"
#include "qel_game/families/main_base_abort/main_base_type9_abort.hpp"
#include "qel_game/scheduler/task_states/shared_retarget_task_state.hpp"

namespace qel_game::entity {

namespace {

using TransitionKind = ExplodingTransitionOutcome::Kind;

constexpr std::uint32_t EXPLODING_COUNTDOWN_MS = 1000;
// In this phase the elapsed time decides whether the step is finished; in the others the routine
// and tag do.
constexpr std::uint32_t TIMED_PHASE = 1;
// The step routine that finishes the countdown in the other phases.
constexpr std::uint32_t EXPLODING_STEP_ROUTINE = 0x4BE138;
constexpr std::uint16_t EXPLODING_STEP_TAG = 0x9C01;
constexpr std::uint32_t PAIR_ELIGIBLE_BIT = 1u << 12;

ExplodingTransitionOutcome transition_outcome(TransitionKind kind) { return {.kind = kind}; }

// Indexed by the numeric value of Kind, so the order here must follow the enum from 0 to 17. A
// kind added in one place needs its name at the same position in the other.
constexpr std::array<std::string_view, 18> EXPLODING_OUTCOME_NAMES{
    "EntityMissing",     "AllocationChanged", "TaskMismatch",   "AlreadyCompleted",
    "DurationMismatch",  "ElapsedMismatch",   "PayloadMismatch", "StepNotFinished",
    "TaskNotPrimary",    "TaskMissing",       "TaskInCallback", "TerminalContextUnavailable",
    "Bit12Unknown",      "Bit12Set",          "Bit20Unknown",   "Bit20Set",
    "DestroyAlreadyPending", "Completed"};

}  // namespace

// Prints just the fields that a kind fills in. The routine is shown in hexadecimal but the tag in
// decimal, so tag 0x9C01 appears as 39937.
std::string debug_text(const ExplodingTransitionOutcome& o) {
  const std::string_view name = EXPLODING_OUTCOME_NAMES[static_cast<std::size_t>(o.kind)];
  switch (o.kind) {
    case TransitionKind::AllocationChanged:
      return fmt::format("{} {{ expected: {:#x}, found: {:#x} }}", name, o.expected, o.found);
    case TransitionKind::DurationMismatch: return fmt::format("{}({})", name, o.found);
    case TransitionKind::ElapsedMismatch: return fmt::format("{} {{ step: {}, task: {} }}", name, o.expected, o.found);
    case TransitionKind::Completed:
      return fmt::format("{} {{ tag: {}, routine: 0x{:X}, entity_id: {} }}", name, o.tag, o.routine, o.entity_id);
    default: return std::string(name);
  }
}

// Callers may retry after a refusal, since neither store nor person has been changed. Checks that
// need nothing but the step come first, then the entity, its Primary task, its behaviour, its
// state bits and the terminal queue.
ExplodingTransitionOutcome complete_main_base_abort_type9_exploding_transition(EntityManager& store,
                                                                              const ExplodingTransitionOwner& owner,
                                                                              const ExplodingTransitionStep& step) {
  if (step.done) return transition_outcome(TransitionKind::AlreadyCompleted);
  if (step.task_id != owner.task_id) return transition_outcome(TransitionKind::TaskMismatch);
  if (step.duration != EXPLODING_COUNTDOWN_MS) return {.kind = TransitionKind::DurationMismatch, .found = step.duration};
  // The comparison is strict: 1000 elapsed is still unfinished and 1001 is finished. Outside the
  // timed phase elapsed is not looked at here, though it must still equal the task's own figure
  // further down.
  const bool finished = step.phase == TIMED_PHASE
                            ? step.elapsed > EXPLODING_COUNTDOWN_MS
                            : step.routine == EXPLODING_STEP_ROUTINE && step.tag == EXPLODING_STEP_TAG;
  if (!finished) return transition_outcome(TransitionKind::StepNotFinished);

  const Entity* e = store.find_entity(owner.entity_id);
  if (e == nullptr) return transition_outcome(TransitionKind::EntityMissing);
  // The same id can stand for another allocation, for example after the store's lease word
  // changed, so the recorded lease must still match.
  const std::uint64_t current = store.actor_lease(owner.entity_id);
  if (current != owner.allocation_identity) {
    return {.kind = TransitionKind::AllocationChanged, .expected = owner.allocation_identity, .found = current};
  }
  // An empty Primary slot also fails here, which is why a second call after completion answers
  // TaskNotPrimary.
  if (e->actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Primary) != owner.task_id) {
    return transition_outcome(TransitionKind::TaskNotPrimary);
  }
  const auto* wrapper = e->actor_tasks.wrappers().find(owner.task_id);
  // The countdown is the abort's exploding task, or the 1000 ms shared
  // retarget that a person's standard death leaves in its Primary slot
  // (which carries no payload).
  const auto* countdown =
      wrapper != nullptr && wrapper->state
          ? wrapper->state->get_if<actor_task_dispatcher::ActorTaskRuntimeFamily::ExplodingPerson>()
          : nullptr;
  // Looked up only when there is no exploding task, so at most one of the two pointers is set and
  // the choices below are unambiguous.
  const auto* death_task =
      wrapper != nullptr && wrapper->state && countdown == nullptr
          ? wrapper->state->get_if<actor_task_dispatcher::ActorTaskRuntimeFamily::SharedRetarget>()
          : nullptr;
  if (countdown == nullptr && death_task == nullptr) return transition_outcome(TransitionKind::TaskMissing);
  // One pointer is known to be set by now, so when countdown is null death_task can be read. The
  // task must agree with the step on both duration and elapsed time.
  const std::uint32_t duration = countdown != nullptr ? countdown->duration_ms : death_task->lifetime_ms;
  const std::uint32_t elapsed = countdown != nullptr ? countdown->elapsed_ms : death_task->elapsed_ms;
  if (duration != EXPLODING_COUNTDOWN_MS) return {.kind = TransitionKind::DurationMismatch, .found = duration};
  if (elapsed != step.elapsed) return {.kind = TransitionKind::ElapsedMismatch, .expected = step.elapsed, .found = elapsed};
  // A step without an expected payload skips this check. One that has it can never be satisfied by
  // the shared retarget, which has no payload to compare.
  if (step.expected_payload && (countdown == nullptr || countdown->payload != step.expected_payload)) {
    return transition_outcome(TransitionKind::PayloadMismatch);
  }
  // The tasks are about to be cleared, so a Primary task that is inside its callback holds the end
  // back.
  if (wrapper->flags.in_callback) return transition_outcome(TransitionKind::TaskInCallback);

  const auto* context = e->behavior_context.known_value();
  std::optional<entity_behavior::BehaviorContextRuntime> terminal;
  // The context may be unknown, or known to be absent; both leave terminal empty, as does a
  // context for which no terminal one can be derived.
  if (context != nullptr && *context) terminal = main_base_type9_abort::exploding_person_terminal_context(**context);
  if (!terminal) return transition_outcome(TransitionKind::TerminalContextUnavailable);

  // For each bit the known mask is tested before the value, so an unknown bit is reported as
  // unknown instead of being read as clear.
  const RetailStateWord state = e->state_flags;
  if ((state.known_mask & PAIR_ELIGIBLE_BIT) == 0) return transition_outcome(TransitionKind::Bit12Unknown);
  if ((state.value & PAIR_ELIGIBLE_BIT) != 0) return transition_outcome(TransitionKind::Bit12Set);
  if ((state.known_mask & state_bit::DESTRUCTION_PENDING) == 0) return transition_outcome(TransitionKind::Bit20Unknown);
  if ((state.value & state_bit::DESTRUCTION_PENDING) != 0) return transition_outcome(TransitionKind::Bit20Set);
  // Keeps the id from entering the terminal queue a second time.
  if (std::ranges::find(store.actor_terminal_queue, owner.entity_id) != store.actor_terminal_queue.end()) {
    return transition_outcome(TransitionKind::DestroyAlreadyPending);
  }

  // Every check passed: the person ends here.
  Entity& person = *store.find_entity(owner.entity_id);
  // The value was computed from the old context, which this assignment replaces; terminal has been
  // moved from and is not used again.
  person.behavior_context = RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::move(*terminal));
  // Clears the side slots as well as Primary, so no task stays in a slot of a person that is
  // queued for destruction.
  for (const auto slot : actor_task_owner::ACTOR_TASK_SLOTS) person.actor_tasks.clear_slot_with_retirement(slot);
  apply_removal_mark(person.state_flags);
  store.queue_actor_deferred_destroy(owner.entity_id);
  // Tag and routine are passed on from the step as they are. A timed step that never set them
  // completes with tag 0 and routine 0x0.
  return {.kind = TransitionKind::Completed, .tag = step.tag, .routine = step.routine, .entity_id = owner.entity_id};
}

}  // namespace qel_game::entity
