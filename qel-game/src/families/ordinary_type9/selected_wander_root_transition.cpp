/*
 * Replaces the root task of a person whose current root has ended, or returns a deferred record
 * that says what blocked the change. Two entry points reselect a root from the candidates and a
 * third brings a finished plan; these paths meet in apply_planned_root, which checks the chosen
 * class and has the services install it. The caller's parts are shared by the steps: they supply
 * the facts, snapshots and generator, and receive the completion and the authored audio on
 * success. The root checks run before the services touch the owner. A block keeps the plan, if
 * there was one, in the deferred record.
 */
#include "qel_game/families/ordinary_type9/selected_wander_root_transition.hpp"

#include <utility>
#include <variant>

#include "qel_core/fatal.hpp"

namespace qel_game::selected_wander_root_transition {

namespace {

using Block = WanderRootTransitionBlockKind;
using actor_task_owner::ActorTaskSlot;

// Builds the record for a blocked change. The snapshots are copied only if the parts ask for it,
// otherwise the list stays empty. The flag is 1 except for a failed reselection that had already
// drawn random numbers, which passes 0.
WanderRootTransitionOutcome wander_transition_deferred(const WanderRootTransitionParts& parts,
                                                       const WanderRootTransitionRequest& request,
                                                       WanderRootTransitionBlock block,
                                                       std::optional<OrdinaryType9RootReselectionPlan> plan = {},
                                                       std::uint8_t flag = 1) {
  std::vector<Candidate> snapshots;
  if (parts.deferred_snapshots_kept) snapshots.assign(parts.snapshots.begin(), parts.snapshots.end());
  OrdinaryType9WanderDeferredRootTransition deferred{parts.facts, std::move(snapshots), request, std::move(plan),
                                                     std::move(block), flag};
  return {WanderRootTransitionOutcome::Kind::Deferred, std::move(deferred)};
}
WanderRootTransitionOutcome wander_transition_deferred(const WanderRootTransitionParts& parts,
                                                       const WanderRootTransitionRequest& request, Block kind) {
  WanderRootTransitionBlock block;
  block.kind = kind;
  return wander_transition_deferred(parts, request, std::move(block));
}

// The owner still holds exactly the recorded tasks, each alive and outside its callback.
bool wander_transition_visits_hold(const WanderRootTransitionParts& parts, const ActorTasks& owner) {
  // Slots are compared in both directions: a task recorded but gone, and a task present but not
  // recorded, both fail. If Secondary was recorded empty and the owner now has task 12 there, the
  // answer is false. A slot empty on both sides passes.
  for (const ActorTaskSlot slot : actor_task_owner::ACTOR_TASK_SLOTS) {
    const std::optional<ActorTaskVisit>& recorded = parts.root_task_visits[static_cast<std::size_t>(slot)];
    const std::optional<actor_task_owner::ActorTaskId> id = owner.task_in_slot(slot);
    if (recorded.has_value() != id.has_value()) return false;
    if (recorded && (recorded->task_id != *id || recorded->slot != slot)) return false;
  }
  for (const ActorTaskSlot slot : actor_task_owner::ACTOR_TASK_SLOTS) {
    const std::optional<actor_task_owner::ActorTaskId> id = owner.task_in_slot(slot);
    if (!id) continue;
    // Matching ids are not enough, because a task may have died or still be running. One in its
    // callback must not have its root replaced under it.
    const auto* wrapper = owner.wrappers().find(*id);
    if (wrapper == nullptr || !wrapper->flags.alive || wrapper->flags.in_callback) return false;
  }
  return true;
}

// The plan's choice is either an alternate or a weighted selection, and both lead to a program. A
// null program gives class 0, which no case of the switch in apply_planned_root takes, so it ends
// as an unsupported selection.
std::uint8_t wander_transition_class(const OrdinaryType9RootReselectionPlan& plan) {
  using Selection = ordinary_type9_root_reselection::OrdinaryType9RootSelection;
  const entity_behavior::BehaviorProgram* program = nullptr;
  if (const auto* alternate = std::get_if<Selection::Alternate>(&plan.selection.choice)) {
    program = alternate->program;
  } else {
    program = std::get<Selection::Weighted>(plan.selection.choice).selection.program;
  }
  return program != nullptr ? program->class_id : 0;
}

// Names the block to report when the services refuse to install a given root. AttractAttention
// leaves the switch and is answered by the last line, so every path returns a value; the caller
// casts the number back to a block kind.
std::uint32_t wander_transition_preflight_block(WanderNextRoot root) {
  switch (root) {
    case WanderNextRoot::Wander:
      return static_cast<std::uint32_t>(Block::RootWanderPreflight);
    case WanderNextRoot::GoToJob:
      return static_cast<std::uint32_t>(Block::RootGoToJobPreflight);
    case WanderNextRoot::RunAway:
      return static_cast<std::uint32_t>(Block::RootRunAwayPreflight);
    case WanderNextRoot::AttractAttention:
      break;
  }
  return static_cast<std::uint32_t>(Block::RootAttractAttentionPreflight);
}

WanderRootTransitionOutcome apply_planned_root(WanderRootTransitionParts& parts, ActorTasks& owner,
                                               const WanderRootTransitionRequest& request,
                                               OrdinaryType9RootReselectionPlan chosen);

// Steps 5 to 7: the reselection over `candidates`, the checks of the
// chosen root, and its application.
WanderRootTransitionOutcome apply_reselected_root(WanderRootTransitionParts& parts, ActorTasks& owner,
                                                  const WanderRootTransitionRequest& request,
                                                  std::vector<Candidate> candidates) {
  // 5. Reselection.
  std::uint64_t draws = 0;
  // A weighted plan takes the list over.
  const std::span<const Candidate> viewed = candidates;
  // The view is made before the list is moved in, and moving a vector hands over its buffer, so
  // the view stays valid while the new holder lives. Afterwards, a capacity above zero shows that
  // the list was not taken, and it goes back to the caller's storage for reuse.
  auto plan = ordinary_type9_root_reselection::plan_ordinary_type9_root_reselection(
      {parts.facts.own, parts.context, *parts.metadata, viewed, parts.facts.active_model}, {parts.random, draws},
      std::move(candidates));
  // A plan that did not take the list over leaves it here: its storage goes back.
  if (parts.candidate_storage != nullptr && candidates.capacity() != 0) *parts.candidate_storage = std::move(candidates);
  if (!plan) {
    WanderRootTransitionBlock block;
    block.kind = Block::RootReselection;
    block.reselection = plan.error();
    // The flag tells whether the generator is untouched: 0 draws give 1, and 3 draws give 0. There
    // is no plan to keep here.
    return wander_transition_deferred(parts, request, std::move(block), std::nullopt, draws == 0 ? 1 : 0);
  }

  return apply_planned_root(parts, owner, request, std::move(*plan));
}

// Steps 6 and 7 for a plan in hand: the checks of the root it chose, and
// its application. A refused plan goes on with the deferred record.
WanderRootTransitionOutcome apply_planned_root(WanderRootTransitionParts& parts, ActorTasks& owner,
                                               const WanderRootTransitionRequest& request,
                                               OrdinaryType9RootReselectionPlan chosen) {
  // Held in an optional because the deferred record takes one.
  std::optional<OrdinaryType9RootReselectionPlan> plan = std::move(chosen);
  // 6. The class of the chosen program names the next root.
  const std::uint8_t class_id = wander_transition_class(*plan);
  WanderNextRoot next = WanderNextRoot::Wander;
  // This moves the plan out, so a caller has to return its result at once; the plan must not be
  // used after it.
  auto deferred_with_plan = [&](Block kind) {
    WanderRootTransitionBlock block;
    block.kind = kind;
    return wander_transition_deferred(parts, request, std::move(block), std::move(*plan));
  };
  // The checks in these cases come before the application, so a refusal here leaves the owner's
  // tasks as they were. Class 6 needs no extra facts.
  switch (class_id) {
    case 6:
      next = WanderNextRoot::Wander;
      break;
    // Run Away is accepted only with one known sound and a period of 0. Unknown metadata and known
    // but different metadata are separate blocks, and the second reports the values that were
    // found.
    case 10: {
      next = WanderNextRoot::RunAway;
      if (!parts.actor_common_axis_known) return deferred_with_plan(Block::RootPredecessorActorCommonAxisUnavailable);
      const auto* sound = parts.metadata->run_away_sound_id.known_value();
      const auto* period = parts.metadata->run_away_sound_period_raw.known_value();
      if (sound == nullptr || period == nullptr) return deferred_with_plan(Block::AuthoredRunAwayAudioUnresolved);
      // Both sides are optionals, so a known absence of a sound counts as a mismatch too. With the
      // right sound and a period of 5 the block reports that sound and 5; with no sound it reports
      // an empty sound word.
      if (*sound != std::optional<std::uint16_t>(PERSON_RUN_AWAY_SOUND) || *period != 0) {
        WanderRootTransitionBlock block;
        block.kind = Block::AuthoredRunAwayAudioMismatch;
        block.actual_sound_id = *sound ? AuthoredSoundWord{1, **sound} : AuthoredSoundWord{};
        block.actual_period_raw = *period;
        return wander_transition_deferred(parts, request, std::move(block), std::move(*plan));
      }
      break;
    }
    // The one root here that also depends on the animation: a state of 2 or more blocks it, after
    // the common axis has been checked.
    case 45:
      next = WanderNextRoot::AttractAttention;
      if (!parts.actor_common_axis_known) return deferred_with_plan(Block::RootPredecessorActorCommonAxisUnavailable);
      if (parts.animation_state >= 2) return deferred_with_plan(Block::RootPredecessorActorAnimationUnavailable);
      break;
    case 54:
      next = WanderNextRoot::GoToJob;
      if (!parts.actor_common_axis_known) return deferred_with_plan(Block::RootPredecessorActorCommonAxisUnavailable);
      break;
    default: {
      WanderRootTransitionBlock block;
      block.kind = Block::UnsupportedRootSelection;
      block.class_id = class_id;
      return wander_transition_deferred(parts, request, std::move(block), std::move(*plan));
    }
  }

  // 7. The application.
  WanderRootApplicationOutcome applied = parts.services.apply_root(next, std::move(*plan), owner, parts.snapshots);
  // A refused application hands the plan back, and it goes into the record, since the local one
  // was moved into the call.
  if (!applied.applied) {
    WanderRootTransitionBlock block;
    block.kind = static_cast<Block>(wander_transition_preflight_block(next));
    block.preflight_error = applied.preflight_error;
    return wander_transition_deferred(parts, request, std::move(block), std::move(applied.plan));
  }
  // Written only after the root stands, so a blocked Run Away leaves no audio behind. The sound
  // and the period 0 are the values the check above required.
  if (next == WanderNextRoot::RunAway)
    parts.authored_audio = RunAwayAuthoredAudio{PERSON_RUN_AWAY_SOUND, 0};
  // The sign of success for the caller, set nowhere else here. It holds the root that was
  // installed and the fallback reported by the services.
  parts.completion = OrdinaryType9WanderRootCompletion{next, applied.fallback};
  return {};
}

// What both ends share once their own checks passed: the person's facts
// the reselection needs, the reselection, and the application of the chosen
// root. `attract_origin` is written into every deferred record.
WanderRootTransitionOutcome reselect_and_apply_root(WanderRootTransitionParts& parts, ActorTasks& owner,
                                                    const WanderRootTransitionRequest& request,
                                                    std::uint8_t attract_origin);

}  // namespace

// The entry for a Wander end, which comes with a request made earlier. Tasks may have changed
// since, so the recorded visits are compared first and the services are asked only if these still
// hold. Its deferred records carry origin 0.
WanderRootTransitionOutcome apply_root_transition(WanderRootTransitionParts& parts, ActorTasks& owner,
                                                  const WanderRootTransitionRequest& request) {
  // 3. The request still describes this person's live Wander root.
  if (!wander_transition_visits_hold(parts, owner) ||
      !parts.services.authenticates_root_transition_parts(request, owner)) {
    return wander_transition_deferred(parts, request, Block::RootTransitionRequestChanged);
  }
  return reselect_and_apply_root(parts, owner, request, 0);
}

// The entry for an end that changes the root on the spot, so the empty request appears only in
// deferred records. The cleared flag stays cleared in the caller's parts after the return.
WanderRootTransitionOutcome apply_attract_origin_root_transition(WanderRootTransitionParts& parts, ActorTasks& owner,
                                                                 std::uint8_t resume_slot) {
  // No request to prove, and a person missing from the snapshots leaves the
  // candidate list as it was converted.
  parts.own_record_required = false;
  return reselect_and_apply_root(parts, owner, WanderRootTransitionRequest{}, resume_slot);
}

// Applies a plan that was chosen before, so it needs neither an active model nor a candidate list
// and does no reselection of its own. The other conditions are checked again, because they may
// have changed since the plan was made.
WanderRootTransitionOutcome apply_planned_attract_origin_root_transition(WanderRootTransitionParts& parts,
                                                                         ActorTasks& owner,
                                                                         OrdinaryType9RootReselectionPlan plan,
                                                                         std::uint8_t resume_slot) {
  const WanderRootTransitionRequest request{};
  // The lambda gathers the returns in one place, so that a deferred record from any of them gets
  // its origin below.
  WanderRootTransitionOutcome outcome = [&] {
    // Must come first among these checks, as apply_planned_root dereferences the metadata for a
    // Run Away root without testing it.
    if (parts.metadata == nullptr) {
      WanderRootTransitionBlock block;
      block.kind = Block::RuntimeMetadataUnavailable;
      return wander_transition_deferred(parts, request, std::move(block), std::move(plan));
    }
    // This outcome has no deferred record, so the plan is dropped here, unlike in the two blocks
    // around it.
    if (!parts.selected_held) return WanderRootTransitionOutcome{WanderRootTransitionOutcome::Kind::SelectedCustodyMissing, std::nullopt};
    // The drive the change was planned with is gone: the request no longer holds.
    if (parts.sub_a_state >= 2) {
      WanderRootTransitionBlock block;
      block.kind = Block::RootTransitionRequestChanged;
      return wander_transition_deferred(parts, request, std::move(block), std::move(plan));
    }
    return apply_planned_root(parts, owner, request, std::move(plan));
  }();
  if (outcome.deferred) outcome.deferred->attract_origin = resume_slot;
  return outcome;
}

namespace {

WanderRootTransitionOutcome reselect_and_apply_root(WanderRootTransitionParts& parts, ActorTasks& owner,
                                                    const WanderRootTransitionRequest& request,
                                                    std::uint8_t attract_origin) {
  // Writes the origin at the return instead of passing it down, so the helpers that build records
  // need not know it. An outcome without a record passes through unchanged.
  const auto stamped = [attract_origin](WanderRootTransitionOutcome outcome) {
    if (outcome.deferred) outcome.deferred->attract_origin = attract_origin;
    return outcome;
  };
  // The checks go from the model to the metadata, the selected custody and Sub-A, and the first
  // that fails names the block. The metadata check guards the dereference in the reselection.
  if (!parts.facts.active_model) return stamped(wander_transition_deferred(parts, request, Block::ActiveModelUnavailable));
  if (parts.metadata == nullptr) {
    return stamped(wander_transition_deferred(parts, request, Block::RuntimeMetadataUnavailable));
  }
  if (!parts.selected_held) return {WanderRootTransitionOutcome::Kind::SelectedCustodyMissing, std::nullopt};
  if (parts.sub_a_state >= 2) {
    return stamped(wander_transition_deferred(parts, request, Block::RootPredecessorSubAUnavailable));
  }

  // 4. The candidates, the person's own record refreshed (the first of its id only).
  std::vector<Candidate> candidates;
  // Takes over the caller's buffer to save an allocation. What it held does not matter, because
  // the assignment below replaces the contents.
  if (parts.candidate_storage != nullptr) candidates = std::move(*parts.candidate_storage);
  candidates.assign(parts.snapshots.begin(), parts.snapshots.end());
  bool own_found = false;
  // The snapshot of the person may be older than its current facts, so its entry is replaced in
  // the working copy; parts.snapshots keeps the old one. For entity 40 and the ids 7, 40, 40, the
  // second entry is replaced and the third stays.
  for (Candidate& c : candidates) {
    if (c.id != parts.facts.entity_id) continue;
    c = parts.facts.own;
    own_found = true;
    break;
  }
  // On the path with a request, a person missing from the snapshots means that the request no
  // longer fits. The attract paths clear the flag, and the list goes on as it is.
  if (!own_found && parts.own_record_required) {
    return stamped(wander_transition_deferred(parts, request, Block::RootTransitionRequestChanged));
  }
  return stamped(apply_reselected_root(parts, owner, request, std::move(candidates)));
}

}  // namespace

}  // namespace qel_game::selected_wander_root_transition
