/*
 * Connects the Type8 worker's tick to the scheduler's family table. The scheduler's owner is
 * unwrapped and moved into the tick, and whatever owner the tick returns goes back with its
 * outcome folded into advanced, blocked or dropped. The entry object itself holds no state; what a
 * worker carries from frame to frame travels in its owner.
 */
#include "qel_game/families/type8_go_to_job/family.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "qel_core/verbose.hpp"

#include "qel_game/families/type8_go_to_job/type8_go_to_job_production.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::type8_go_to_job_production {

namespace {

namespace sched = specialized_actor_task_production;
using sched::CommonFamilyOutcome;
constexpr sched::SpecializedActorTaskFamily WORKER_FAMILY = sched::SpecializedActorTaskFamily::Type8GoToJob;

// Kinds without a case of their own, such as Visited, FrameCompleted and RootTransitioned, count
// as advanced. A new kind that halts a worker needs its own case here, or the scheduler is told
// that it went on.
CommonFamilyOutcome wf_common_outcome(const Type8GoToJobOutcome& o) {
  using Kind = Type8GoToJobOutcome::Kind;
  switch (o.kind) {
    case Kind::Dropped: return CommonFamilyOutcome::dropped(o.worker_id);
    case Kind::VisitRefused: return CommonFamilyOutcome::blocked(o.worker_id, "Type8 visit refused", false);
    case Kind::Stopped: return CommonFamilyOutcome::blocked(o.worker_id, "Type8 stopped", false);
    case Kind::RootTransitionBlocked:
      return CommonFamilyOutcome::blocked(o.worker_id, fmt::format("Type8 root transition blocked {}", o.blocking_reason),
                                          false);
    case Kind::WanderVisitEnded:
      // The block is optional, and 0 is printed when there is none.
      return CommonFamilyOutcome::blocked(
          o.worker_id, fmt::format("Type8 Wander ended {}", o.block ? static_cast<unsigned>(o.block->kind) : 0u), false);
    default: return CommonFamilyOutcome::advanced(o.worker_id);
  }
}

}  // namespace

sched::SpecializedActorTaskFamily Type8GoToJobFamily::family() const { return WORKER_FAMILY; }

sched::FamilyTickResult Type8GoToJobFamily::tick(entity::EntityManager& store, sched::SpecializedActorTaskOwner&& owner,
                                                sched::FamilyTickContext& context) const {
  auto* held = owner.get_if<WORKER_FAMILY>();
  const std::uint32_t id = owner.entity_id();
  // The tick draws from the world effects' random stream, so without world effects the owner is
  // dropped just as one of another family is.
  if (held == nullptr || context.world_fx == nullptr) {
    return sched::family_tick_result<WORKER_FAMILY>(std::nullopt, CommonFamilyOutcome::dropped(id));
  }
  Type8GoToJobTick ticked = tick_type8_go_to_job_scheduler_owner(std::move(*held), store, context.world_fx->random,
                                                                 context.terrain, context.frame_micros);
  // A worker's root choice, each time its task ends, says what it chose.
  if (qel_core::verbose()) {
    using Kind = Type8GoToJobOutcome::Kind;
    const Type8GoToJobOutcome& o = ticked.outcome;
    if (o.kind == Kind::RootTransitioned) {
      // The job prints as 0 when the worker chose Wander, found no target or has no owner left.
      fmt::print(stderr, "Type8 worker {}: root chose class {}, job {}\n", id, o.chosen_class,
                 ticked.owner ? ticked.owner->go_to_job_word : 0u);
    } else if (o.kind == Kind::Visited && o.visit.kind != Type8GoToJobVisitResult::Kind::ContinueCommonMover) {
      fmt::print(stderr, "Type8 worker {}: walk to job {} ended {}\n", id, o.job_target,
                 static_cast<unsigned>(o.visit.kind));
    } else if (o.kind == Kind::RootTransitionBlocked) {
      fmt::print(stderr, "Type8 worker {}: root transition blocked {}\n", id, o.blocking_reason);
    } else if (o.kind == Kind::FrameCompleted) {
      fmt::print(stderr, "Type8 worker {}: root kept, no reselection\n", id);
    }
  }
  return sched::family_tick_result<WORKER_FAMILY>(std::move(ticked.owner), wf_common_outcome(ticked.outcome));
}

bool Type8GoToJobFamily::completed_boundary(const sched::SpecializedActorTaskOwner& owner,
                                            const entity::EntityManager& store) const {
  const auto* held = owner.get_if<WORKER_FAMILY>();
  // A finished root transition puts the phase back to running, so any other phase means the frame
  // is not complete or the worker has stopped. Beyond that the worker must exist, and its primary
  // task must still be published and outside its callback.
  if (held == nullptr || held->phase != PHASE_RUNNING) return false;
  const entity::Entity* worker = store.find_entity(held->entity_id);
  if (worker == nullptr) return false;
  const auto* wrapper = worker->actor_tasks.wrappers().find(held->primary_task_id);
  return wrapper != nullptr && !wrapper->flags.in_callback;
}

const Type8GoToJobFamily& shipped_type8_go_to_job_family() {
  // Built on the first call and kept until the program ends, so the reference may be held.
  static const Type8GoToJobFamily FAMILY_ENTRY;
  return FAMILY_ENTRY;
}

}  // namespace qel_game::type8_go_to_job_production
