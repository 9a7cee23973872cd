#include "qel_game/families/ordinary_type9/ordinary_type9_run_away_root_handoff.hpp"

#include <memory>
#include <utility>
#include <vector>

#include "qel_core/fatal.hpp"
#include "qel_game/families/ordinary_type9/go_to_job.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_root_go_to_job_application.hpp"
#include "qel_game/population/environment.hpp"

namespace qel_game::ordinary_type9_run_away_production::root_handoff {

namespace {

using Drop = OrdinaryType9WanderProductionDrop;
using Kind = Outcome::Kind;
using WanderOutcome = OrdinaryType9WanderProductionOutcome;
using WanderBlock = ordinary_type9_wander_production::OrdinaryType9WanderProductionBlock;
using WanderState = ordinary_type9_wander_production::OrdinaryType9WanderProductionState;
namespace rt = selected_wander_root_transition;
namespace wander_app = ordinary_type9_root_wander_application;
namespace job_app = ordinary_type9_root_go_to_job_application;

constexpr std::uint32_t PERSON_TYPE = 9;
constexpr std::uint8_t GO_TO_JOB_CLASS = 54;

// The Wander owner that takes the person over, with the retained transition
// parked in it: the plan, the frozen frame's candidates and pass, and the
// block the transition waits at.
OrdinaryType9WanderProductionOwner ho_wander_owner(OrdinaryType9RunAwayProductionOwner& owner,
                                                   OrdinaryType9RunAwayDispatcherContinuation continuation,
                                                   std::uint8_t class_id) {
  OrdinaryType9WanderProductionOwner next;
  static_cast<OrdinaryType9ProductionOwner&>(next) = static_cast<const OrdinaryType9ProductionOwner&>(owner);
  next.outer_tail = OrdinaryType9OuterTail::Idle;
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
  transition.attract_origin = 1;
  ordinary_type9_wander_production::OrdinaryType9WanderDispatcherContinuation frozen{std::move(continuation.pass),
                                                                                      continuation.resume_slot};
  next.parked = std::make_shared<const ordinary_type9_wander_production::OrdinaryType9WanderParkedRootTransition>(
      ordinary_type9_wander_production::OrdinaryType9WanderParkedRootTransition{std::move(transition), frozen});
  return next;
}

// The parked transition left waiting in the Wander owner with `block`.
void ho_repark(OrdinaryType9WanderProductionOwner& next, ordinary_type9_root_reselection::OrdinaryType9RootReselectionPlan plan,
               rt::WanderRootTransitionBlockKind block, std::uint32_t detail) {
  ordinary_type9_wander_production::OrdinaryType9WanderParkedRootTransition parked = *next.parked;
  parked.transition.plan = std::move(plan);
  parked.transition.block.kind = block;
  parked.transition.block.preflight_error = detail;
  next.parked = std::make_shared<const ordinary_type9_wander_production::OrdinaryType9WanderParkedRootTransition>(
      std::move(parked));
}

OrdinaryType9RunAwayOwnerTick ho_continued(std::uint32_t id, std::optional<OrdinaryType9WanderProductionOwner> wander,
                                           std::optional<OrdinaryType9GoToJobProductionOwner> go_to_job,
                                           WanderOutcome outcome) {
  return {std::nullopt, std::move(wander), std::move(go_to_job), Outcome::root_continuation(id, outcome), id};
}

}  // namespace

OrdinaryType9RunAwayOwnerTick handoff_root_continuation(OrdinaryType9RunAwayProductionOwner owner,
                                                        entity::EntityManager& store, const SchedulerFrameContext&,
                                                        qel_formats::world_random::WorldRandom& random) {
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
  const std::optional<entity::SubAPropulsionRuntime> expected_sub_a = owner.predecessor_sub_a;

  // 4. The Wander owner with the transition parked in it.
  OrdinaryType9WanderProductionOwner next = ho_wander_owner(owner, std::move(continuation), class_id);

  // 5. The retry, at once, against the whole person.
  entity::Entity* person = store.find_entity(id);
  if (person == nullptr) return detail::drop(id, Drop::EntityUnavailable);
  if (store.actor_lease(id) != next.frame_token) return detail::drop(id, Drop::ActorLeaseChanged);
  const entity::EntityTypeRuntimeMetadata* metadata =
      store.type_metadata.size() > PERSON_TYPE ? &store.type_metadata[PERSON_TYPE] : nullptr;
  if (!expected_sub_a) qel_core::fatal_stop("root planning binds the first resolved predecessor Sub-A");
  ordinary_type9_root_reselection::OrdinaryType9RootReselectionPlan plan = *next.parked->transition.plan;

  if (class_id != GO_TO_JOB_CLASS || metadata == nullptr) {
    // Attract Attention is not applied to a person handed over: the parked
    // transition waits in its Wander owner with the preflight's block.
    const auto block = class_id == GO_TO_JOB_CLASS ? rt::WanderRootTransitionBlockKind::RootGoToJobPreflight
                                                   : rt::WanderRootTransitionBlockKind::RootAttractAttentionPreflight;
    ho_repark(next, std::move(plan), block, 0);
    return ho_continued(id, std::move(next), std::nullopt,
                        WanderOutcome::blocked(id, static_cast<WanderBlock>(block), 0));
  }

  const auto* axis = person->actor_common_axis.known_value();
  if (axis == nullptr) {
    ho_repark(next, std::move(plan), rt::WanderRootTransitionBlockKind::RootPredecessorActorCommonAxisUnavailable, 0);
    return ho_continued(id, std::move(next), std::nullopt,
                        WanderOutcome::blocked(id, WanderBlock::RootPredecessorActorCommonAxisUnavailable));
  }
  std::vector<go_to_job::GoToJobCandidateEvidence> evidence;
  evidence.reserve(store.entities().size());
  for (const entity::Entity& e : store.entities()) evidence.push_back(go_to_job::go_to_job_candidate_evidence(e));
  const entity_collision_state::CommonAxisDescriptor expected_axis = *axis;
  auto applied = job_app::apply_ordinary_type9_root_go_to_job_from_predecessor(
      *person, *metadata, std::move(plan), wander_app::task_visits_of(person->actor_tasks), expected_axis,
      *expected_sub_a, evidence, wander_app::OrdinaryType9RootPredecessorKind::RunAway, random);
  if (!applied) {
    const auto detail = static_cast<std::uint32_t>(applied.error().error.kind);
    ho_repark(next, std::move(applied.error().plan), rt::WanderRootTransitionBlockKind::RootGoToJobPreflight, detail);
    return ho_continued(id, std::move(next), std::nullopt,
                        WanderOutcome::blocked(id, WanderBlock::RootGoToJobPreflight, detail));
  }

  // The new root's frame: the basis published and the tail run, as the
  // Run Away frame that deferred would have done.
  person = store.find_entity(id);
  if (person == nullptr) qel_core::fatal_stop("authenticated selected actor remains live");
  const PostTaskBasisInput input = next.state.input;
  if (!ordinary_type9_run_away_production::post_task_basis_input_authenticates(input, *person)) return detail::drop(id, Drop::PostTaskFrameMismatch);
  ordinary_type9_wander_production::publish_person_body_basis(*person, input);
  entity::commit_known_common_master_motion(*person, input.callback_elapsed_micros);
  take_transaction_id(next.next_transaction_id);

  if (auto* published = std::get_if<job_app::OrdinaryType9RootGoToJobPublication>(&*applied)) {
    // A Go To Job walk: the person goes on under a Go To Job owner.
    OrdinaryType9GoToJobProductionOwner walker;
    static_cast<OrdinaryType9ProductionOwner&>(walker) = static_cast<const OrdinaryType9ProductionOwner&>(next);
    walker.outer_tail = OrdinaryType9OuterTail::Observed;
    walker.state = {ordinary_type9_go_to_job_production::OrdinaryType9GoToJobProductionState::Kind::PostBasisTailPending,
                    input};
    walker.root_publication = ordinary_type9_go_to_job_production::OrdinaryType9GoToJobRootPublication{
        ordinary_type9_go_to_job_production::OrdinaryType9GoToJobRootPublished{id, published->task_id,
                                                                                published->target_id}};
    walker.next_transaction_id = next.next_transaction_id;
    WanderOutcome outcome = WanderOutcome::of(WanderOutcome::Kind::RootGoToJobPublished, id);
    outcome.target_id = published->target_id;
    outcome.constructor_speed_raw = published->constructor.sub_a_target_speed_raw;
    return ho_continued(id, std::nullopt, std::move(walker), outcome);
  }
  // The initializer's fallback: a person running no task, under its Wander owner.
  const auto& failure = std::get<job_app::OrdinaryType9GoToJobInitializerFailure>(*applied);
  ordinary_type9_wander_production::OrdinaryType9InitializerFallbackPublication fallback;
  fallback.entity_id = id;
  fallback.context = person->behavior_context;
  if (person->type9_pending_initial_selection) fallback.selected_components = *person->type9_pending_initial_selection;
  if (const auto* drive = person->propulsion_runtime.known_value(); drive != nullptr && *drive) fallback.sub_a = **drive;
  next.parked.reset();
  next.root_publication = ordinary_type9_wander_production::OrdinaryType9WanderRootPublication{fallback};
  next.state = {WanderState::Kind::PostBasisTailPending, input};
  next.outer_tail = OrdinaryType9OuterTail::Observed;
  WanderOutcome outcome = WanderOutcome::of(WanderOutcome::Kind::RootGoToJobInitializerFallbackPublished, id);
  outcome.target_id = failure.target_id;
  outcome.failure_entry = failure.action_index;
  return ho_continued(id, std::move(next), std::nullopt, outcome);
}

}  // namespace qel_game::ordinary_type9_run_away_production::root_handoff
