#include "qel_game/families/ordinary_type9/ordinary_type9_run_away_root_handoff.hpp"

#include <memory>
#include <utility>

#include "qel_core/fatal.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_current_task.hpp"

namespace qel_game::ordinary_type9_run_away_production::root_handoff {

namespace {

using WanderState = ordinary_type9_wander_production::OrdinaryType9WanderProductionState;
namespace rt = selected_wander_root_transition;
namespace wp = ordinary_type9_wander_production;

// The Wander owner that takes the person over, with the retained transition
// parked in it: the Run Away request it rests on, the plan, the frozen
// frame's candidates and pass, and the predecessor's evidence.
OrdinaryType9WanderProductionOwner ho_wander_owner(OrdinaryType9RunAwayProductionOwner& owner,
                                                   OrdinaryType9RunAwayDispatcherContinuation continuation,
                                                   std::uint8_t class_id) {
  OrdinaryType9WanderProductionOwner next;
  static_cast<OrdinaryType9ProductionOwner&>(next) = static_cast<const OrdinaryType9ProductionOwner&>(owner);
  next.settle_outer_tail();
  next.next_transaction_id = owner.next_transaction_id;
  next.state = {WanderState::Kind::RootTransitionPending, owner.post_task_basis_input};

  rt::OrdinaryType9WanderDeferredRootTransition transition;
  transition.facts = {.entity_id = owner.entity_id,
                      .presence = {},
                      .active_model = continuation.facts.active_model,
                      .own = continuation.own};
  transition.snapshots = std::move(continuation.snapshots);
  transition.request.entity_id = owner.entity_id;
  if (owner.stage.request && owner.stage.request->selected) transition.request.selected = *owner.stage.request->selected;
  transition.plan = std::move(owner.reselection_plan->plan);
  owner.reselection_plan.reset();
  transition.block.kind = rt::WanderRootTransitionBlockKind::UnsupportedRootSelection;
  transition.block.class_id = class_id;
  transition.flag = 1;
  transition.attract_origin = continuation.resume_slot;

  wp::OrdinaryType9WanderParkedEvidence evidence;
  evidence.run_away_request = owner.stage.request;
  evidence.sub_a = owner.predecessor_sub_a;
  if (continuation.axis_tag != 1) evidence.common_axis = continuation.axis_words;
  evidence.animation = continuation.animation;
  wp::OrdinaryType9WanderDispatcherContinuation frozen{std::move(continuation.pass), continuation.resume_slot};
  next.parked = std::make_shared<const wp::OrdinaryType9WanderParkedRootTransition>(
      wp::OrdinaryType9WanderParkedRootTransition{std::move(transition), frozen, std::move(evidence)});
  return next;
}

}  // namespace

// The owner's own authority may be older than the graph the person runs: its
// root may have been published again in place, or have turned to its flight,
// since the owner was built; kept, it would refuse every retry of the parked
// transition. The same person (its identity as recorded) vouches for the
// graph it runs now.
void refresh_handed_authority(OrdinaryType9WanderProductionOwner& next, const entity::Entity& person) {
  namespace current = ordinary_type9_current_task;
  if (!next.authority || !current::authenticates_identity(*next.authority, person)) return;
  if (auto now = current::from_completed_native_visit(person, current::OrdinaryType9PlainCompletion{})) {
    next.authority = std::move(*now);
  }
}

OrdinaryType9RunAwayOwnerTick handoff_root_continuation(OrdinaryType9RunAwayProductionOwner owner,
                                                        entity::EntityManager& store, const SchedulerFrameContext& frame,
                                                        qel_formats::world_random::WorldRandom& random,
                                                        const WanderRootOutlets& outlets) {
  const std::uint32_t id = owner.entity_id;
  // 1. A transition is pending.
  if (!owner.stage.transition_pending()) return detail::block(std::move(owner), Block::RootTransitionPending);
  // 2. The frozen frame, whose selected components were held.
  if (!owner.dispatcher_continuation) return detail::block(std::move(owner), Block::RootDispatcherContinuationUnavailable);
  if ((owner.dispatcher_continuation->selected_leading_word & 1u) != 0) {
    return detail::block(std::move(owner), Block::RootDispatcherContinuationMismatch);
  }
  // 3. Taken out of the owner, with the plan and the visits it rests on.
  OrdinaryType9RunAwayDispatcherContinuation continuation = std::move(*owner.dispatcher_continuation);
  owner.dispatcher_continuation.reset();
  if (!owner.reselection_plan) qel_core::fatal_stop("root selection was authenticated");
  if (!owner.root_task_visits) qel_core::fatal_stop("root visits were authenticated");
  const std::uint8_t class_id = detail::selected_class(owner.reselection_plan->plan);

  // 4. The Wander owner with the transition parked in it, 5. retried at once.
  OrdinaryType9WanderProductionOwner next = ho_wander_owner(owner, std::move(continuation), class_id);
  if (const entity::Entity* person = store.find_entity(id)) refresh_handed_authority(next, *person);
  wp::OrdinaryType9WanderOwnerTick retried = wp::retry_parked_root_transition(std::move(next), store, frame, random, outlets);
  // 6. The Run Away owner ends; the Wander owner (while it keeps the person)
  // or the new root's current task goes on.
  return {std::nullopt, std::move(retried.owner), std::move(retried.successor),
          Outcome::root_continuation(id, retried.outcome), id};
}

}  // namespace qel_game::ordinary_type9_run_away_production::root_handoff
