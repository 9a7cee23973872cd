/*
 * Turns a person that has just acquired a threat into one fleeing it, by checking and rewriting
 * the records lent in the parts and then replacing the owner's tasks. Custody and an armed
 * publication are checked first, while the behaviour context still holds its old value; the new
 * context is then built from that old one and stored. Presence and metadata checks follow, all
 * ahead of the task setup that retires tasks and draws a random number. An armed publication is
 * completed last, since it needs the published task. No failure is returned to the caller: each
 * one ends in a fatal stop whose text depends on the root and the condition.
 */
#include "qel_game/families/ordinary_type9/fleeing_handoff.hpp"

#include <fmt/format.h>

#include <string_view>

#include "qel_core/fatal.hpp"
#include "qel_game/families/common/run_away.hpp"
#include "qel_game/families/common/task_setup.hpp"

namespace qel_game::ordinary_type9_fleeing_handoff {

namespace {

using actor_task_owner::ActorTaskSlot;
using entity_behavior::BehaviorContextRuntime;

// Used for both the style lookup and the context built from it, so the two must stay the same
// index.
constexpr std::uint32_t fleeing_style_index = 1;
constexpr std::uint32_t fleeing_handoff_singleton = 0x4BE1B0;

// The two forms of the publication check's assertion: the Run Away adapter
// keeps its custody records itself, the others hand theirs in.
constexpr std::string_view fleeing_assertion_run_away =
    "assertion failed: publication.authenticates_acquiring_handoff_parts(self.root_facts,\n"
    "    self.collision, owner, *self.selected, *self.actor_common_axis,\n"
    "    *self.sub_a, *self.context)";
constexpr std::string_view fleeing_assertion_borrowed =
    "assertion failed: publication.authenticates_acquiring_handoff_parts(self.root_facts,\n"
    "    self.collision, owner, *selected,\n"
    "    RetailRuntimeValue::Known(actor_common_axis), *sub_a, *self.context)";

// The two wordings differ only in "the" before "infallible"; the text is matched exactly, so they
// can't be merged.
std::string_view fleeing_preflight_message(FleeingHandoffRoot root) {
  return root == FleeingHandoffRoot::RunAway ? "production preflight authenticates the infallible fleeing publication"
                                             : "production preflight authenticates infallible fleeing publication";
}

// The setup error the preflight stop names: the entry, and whether it was
// unresolved or absent.
std::string_view fleeing_setup_failure_text(task_setup::TaskSetupFailure failure) {
  using task_setup::TaskSetupFailure;
  // The printed names are not always the enumerator names: DescriptorReferenceMissing prints
  // UnresolvedSource, and PropulsionAbsent prints AbsentPrivateState.
  switch (failure) {
    case TaskSetupFailure::WrongPlan:
      return "RunAwayTaskSetupError { role: Flee, failure: WrongPlan }";
    case TaskSetupFailure::DescriptorReferenceMissing:
      return "RunAwayTaskSetupError { role: Flee, failure: UnresolvedSource }";
    case TaskSetupFailure::NonCanonicalPhase:
      return "RunAwayTaskSetupError { role: Flee, failure: NonCanonicalPhase }";
    case TaskSetupFailure::TopologyUnresolved:
      return "RunAwayTaskSetupError { role: Flee, failure: UnresolvedTopology }";
    case TaskSetupFailure::TopologyUnsupported:
      return "RunAwayTaskSetupError { role: Flee, failure: UnsupportedTopology }";
    case TaskSetupFailure::PropulsionUnresolved:
      return "RunAwayTaskSetupError { role: Flee, failure: UnresolvedPrivateState }";
    case TaskSetupFailure::PropulsionAbsent:
      return "RunAwayTaskSetupError { role: Flee, failure: AbsentPrivateState }";
  }
  return "RunAwayTaskSetupError { role: Flee }";
}

// Gives null when the record is unknown, known but empty, or in a phase at or past ABSENT.
// Otherwise the pointer leads into parts.sub_a itself, so the task setup changes the adapter's own
// drive and not a copy.
entity::SubAPropulsionRuntime* fleeing_held_sub_a(FleeingHandoffParts& parts) {
  auto* known = parts.sub_a.known_value();
  if (known == nullptr || !*known || (**known).phase >= entity::sub_a_phase::ABSENT) return nullptr;
  return &**known;
}

}  // namespace

search_attack::TargetAcquisitionCallbackResult fleeing_handoff(FleeingHandoffParts& parts, ActorTasks& owner,
                                                               search_attack::SearchAttackTarget threat) {
  // A Run Away root skips the custody and audio checks below and has its own assertion and
  // preflight texts.
  const bool run_away_root = parts.root == FleeingHandoffRoot::RunAway;
  // 1. Custody.
  if (!run_away_root) {
    if (!parts.selected) qel_core::fatal_stop("class-10 root publication retains selected-component custody");
    if (!parts.actor_common_axis_held)
      qel_core::fatal_stop("internal error: entered unreachable code: class-10 root publication retains actor-axis custody");
    if (fleeing_held_sub_a(parts) == nullptr)
      qel_core::fatal_stop("internal error: entered unreachable code: class-10 root publication retains Sub-A custody");
  }
  // 2. Arming.
  if (parts.publication != nullptr && !parts.publication->authenticates_acquiring_handoff_parts(parts, owner))
    qel_core::fatal_stop(run_away_root ? fleeing_assertion_run_away : fleeing_assertion_borrowed);
  // 3. The fleeing style, aimed at the threat.
  const auto* current = parts.context.known_value();
  const entity_behavior::BehaviorProgram* program =
      entity_behavior::audited_behavior_program(entity_behavior::behavior_class::RUN_AWAY);
  const entity_behavior::BehaviorStyle* style =
      entity_behavior::audited_behavior_style(entity_behavior::behavior_class::RUN_AWAY, fleeing_style_index);
  // Stays empty if the current context is unknown or absent, or if the program or style lookup
  // fails. One stop below covers all these cases, so its text can also mean a missing context.
  std::optional<BehaviorContextRuntime> fleeing;
  if (current != nullptr && *current && program != nullptr && style != nullptr) {
    // The choice list source and the auxiliary word carry over from the old context; the program,
    // style and target are new.
    fleeing = BehaviorContextRuntime::named_audited(
        *program, fleeing_style_index, (**current).choice_list_source,
        entity_collision_state::RetailRuntimeValue<std::optional<std::uint32_t>>::known(threat.id),
        (**current).auxiliary_word_at_0x0c, *style);
  }
  if (!fleeing) qel_core::fatal_stop("the audited Run Away descriptor owns fleeing table index one");
  // From here on current must not be used to read the old context. The local copy in fleeing stays
  // for the publication in step 11.
  parts.context = entity_collision_state::RetailOptional<BehaviorContextRuntime>::known(*fleeing);
  // 4. Presence.
  if (!run_away_root) {
    // Attract Attention is left out here so that its missing audio is reported before its missing
    // metadata. With both missing, a Wander root stops on metadata and an Attract Attention root
    // on audio; the check after this block then catches the metadata.
    if (parts.root != FleeingHandoffRoot::AttractAttention && parts.metadata == nullptr)
      qel_core::fatal_stop("class-10 root preflight authenticated runtime metadata");
    if (!parts.authored_audio) qel_core::fatal_stop("class-10 root preflight authenticated authored audio");
  }
  if (parts.metadata == nullptr) qel_core::fatal_stop("class-10 root preflight authenticated runtime metadata");
  // 6. The fleeing preflight, before anything is retired.
  if (const auto failed = task_setup::check_fleeing_mover_metadata(*parts.metadata)) {
    qel_core::fatal_stop(fmt::format("{}: {}", fleeing_preflight_message(parts.root),
                                     fleeing_setup_failure_text(*failed)));
  }
  // An unknown topology passes this test, which only rejects a known one with Sub-H. That
  // rejection is why the setup inputs can give a null Sub-H chain.
  const auto* topology = parts.metadata->topology.known_value();
  if (topology != nullptr && topology->sub_h)
    qel_core::fatal_stop("internal error: entered unreachable code: ordinary Type-9 has no Sub-H constructor branch");
  // 5 and 7 to 10: the Run Away task setup retires Secondary and Tertiary,
  // draws once (the word itself is not used), sets the drive to 5/3 of the
  // type's speed and publishes the fleeing task in Primary.
  const run_away::RunAwayFleeingInputs inputs{
      .plan = run_away::RUN_AWAY_FLEEING_PLAN,
      .threat_id = threat.id,
      .audio = parts.authored_audio,
      .flee_target_raw = parts.position,
      .metadata = parts.metadata,
      .random = &parts.random,
      .runtimes = {.sub_h_chain = nullptr, .propulsion = fleeing_held_sub_a(parts)},
  };
  // A failure here produces the same text as the preflight above, so the message alone doesn't
  // tell which of the two stopped.
  if (const auto setup = run_away::apply_run_away_task_setup_with_retirement(owner, inputs); !setup) {
    qel_core::fatal_stop(fmt::format("{}: {}", fleeing_preflight_message(parts.root),
                                     fleeing_setup_failure_text(setup.error().failure)));
  }
  // Set only once the setup has succeeded. The selected component itself is not reset, because
  // step 11 still reads it.
  parts.selected_handed_over = true;
  // 11. Completing an armed publication.
  if (parts.publication != nullptr) {
    // The new task is found again through its slot, so an empty slot, a missing state and a task
    // of another family all end in the same stop.
    const auto id = owner.task_in_slot(ActorTaskSlot::Primary);
    const actor_task_dispatcher::ActorTaskRuntime* published = id ? owner.state_mut(*id) : nullptr;
    const RunAwayTaskState* task =
        published != nullptr ? published->get_if<actor_task_dispatcher::ActorTaskRuntimeFamily::RunAway>() : nullptr;
    if (task == nullptr) qel_core::fatal_stop("fleeing handoff publishes a live task");
    // Fetched again after the setup, so the publication sees the drive with its fleeing speed. For
    // a Run Away root this is also the first check that the selected component and Sub-A are held.
    const entity::SubAPropulsionRuntime* sub_a = fleeing_held_sub_a(parts);
    if (sub_a == nullptr || !parts.selected)
      qel_core::fatal_stop("internal error: entered unreachable code: class-10 root publication retains Sub-A custody");
    // The context, selected component, drive and task are passed by reference, and the context is
    // a local of this function, so complete must copy what it wants to keep before it returns.
    parts.publication->complete({*fleeing, *parts.selected, *sub_a, *task, *id, ActorTaskSlot::Primary});
  }
  return search_attack::TargetAcquisitionCallbackResult::accepted(threat, fleeing_handoff_singleton);
}

}  // namespace qel_game::ordinary_type9_fleeing_handoff
