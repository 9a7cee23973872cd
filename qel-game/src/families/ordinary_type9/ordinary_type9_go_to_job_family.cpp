#include "qel_game/families/ordinary_type9/ordinary_type9_go_to_job_family.hpp"

#include <utility>

#include "qel_core/fatal.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_current_task.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_go_to_job_production.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_root_visit_lease.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_wander_family.hpp"
#include "qel_game/scheduler/kept_owner.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::ordinary_type9_go_to_job_production {

namespace {

namespace sched = specialized_actor_task_production;
using sched::CommonFamilyOutcome;
constexpr sched::SpecializedActorTaskFamily GO_TO_JOB_FAMILY = sched::SpecializedActorTaskFamily::OrdinaryType9GoToJob;

namespace ct = ordinary_type9_current_task;

CommonFamilyOutcome gf_common_outcome(const OrdinaryType9GoToJobProductionOutcome& o) {
  return ordinary_type9_wander_production::person_root_family_outcome(o.kind, o.entity_id, "Go To Job",
                                                                      static_cast<unsigned>(o.block), o.block_detail);
}

}  // namespace

sched::SpecializedActorTaskFamily OrdinaryType9GoToJobFamily::family() const { return GO_TO_JOB_FAMILY; }

sched::FamilyTickResult OrdinaryType9GoToJobFamily::tick(entity::EntityManager& store, sched::SpecializedActorTaskOwner&& owner,
                                                        sched::FamilyTickContext& context) const {
  auto* held = sched::own_record<GO_TO_JOB_FAMILY>(owner);
  const std::uint32_t id = owner.entity_id();
  if (held == nullptr || context.world_fx == nullptr) {
    return sched::family_tick_result<GO_TO_JOB_FAMILY>(std::nullopt, CommonFamilyOutcome::dropped(id));
  }
  const SchedulerFrameContext frame{context.frame_micros, {context.tick, 0}, context.terrain, context.resource_cache,
                                    context.world_fx};
  const std::uint64_t frame_token = held->frame_token;
  const std::uint64_t next_transaction_id = held->next_transaction_id;
  OrdinaryType9GoToJobOwnerTick ticked = tick_ordinary_type9_go_to_job_owner_in_place(
      *held, store, frame, context.world_fx->random, GRANT_EVERY_ALLOCATION, {context.receipt_sink, context.world_fx});
  if (ticked.successor) {
    // A root the walk's end chose stands: its own owner runs it on.
    return {sched::SpecializedActorTaskOwner::from_current_type9(std::move(*ticked.successor), frame_token, id,
                                                                 next_transaction_id),
            sched::SpecializedActorTaskProductionOutcome::make<GO_TO_JOB_FAMILY>(gf_common_outcome(ticked.outcome))};
  }
  if (ticked.wander_successor) {
    return {sched::SpecializedActorTaskOwner::make<sched::SpecializedActorTaskFamily::OrdinaryType9Wander>(
                std::move(*ticked.wander_successor)),
            sched::SpecializedActorTaskProductionOutcome::make<GO_TO_JOB_FAMILY>(gf_common_outcome(ticked.outcome))};
  }
  // The owner goes on where it is held, or, handed back whole (a frame that
  // ended on a hand-on the person's next root waits for), in that block.
  auto result = ticked.owner_kept ? sched::kept_in_place_family_tick_result<GO_TO_JOB_FAMILY>(
                                        std::move(owner), id, true, gf_common_outcome(ticked.outcome))
                                  : sched::kept_family_tick_result<GO_TO_JOB_FAMILY>(
                                        std::move(owner), std::move(ticked.owner), gf_common_outcome(ticked.outcome));
  result.requests.class14 = ticked.class14;
  return result;
}

bool OrdinaryType9GoToJobFamily::completed_boundary(const sched::SpecializedActorTaskOwner& owner,
                                                    const entity::EntityManager& store) const {
  const auto* held = owner.get_if<GO_TO_JOB_FAMILY>();
  if (held == nullptr || !owner_at_rest(*held)) return false;
  return ordinary_type9_wander_production::person_tasks_outside_callbacks(store, held->entity_id);
}

sched::SpecializedActorTaskOwner OrdinaryType9GoToJobFamily::fork(const sched::SpecializedActorTaskOwner& owner) const {
  const auto* held = owner.get_if<GO_TO_JOB_FAMILY>();
  if (held == nullptr) return owner;
  return sched::SpecializedActorTaskOwner::make<GO_TO_JOB_FAMILY>(held->fork_for_main_base_abort_transaction());
}

// A hit takes the person only with the owner's visit of this frame complete
// under the owner's own lease. The owner hands over the Attract Attention
// target route it is handing the person over to, else its current visit
// (which the person's root completes plainly), else a plain completion; when
// the person's graph does not take it, the visit goes back where it came from
// and the owner stands as it was.
std::expected<sched::CompletedNativeHit, sched::SpecializedActorTaskOwner>
OrdinaryType9GoToJobFamily::into_completed_native_hit(sched::SpecializedActorTaskOwner owner,
                                                        const entity::EntityManager& store) const {
  auto* held = sched::own_record<GO_TO_JOB_FAMILY>(owner);
  if (held == nullptr || completed_visit_lease(*held, store) != held->lease()) return std::unexpected(std::move(owner));
  return ordinary_type9_wander_production::hand_root_visit_to_hit(std::move(owner), store, held->entity_id,
                                                                  held->next_transaction_id, authority_graph_decides(*held),
                                                                  &held->target_route_publication, &held->current_visit);
}

// Asked again, an owner that would hand over a plain completion giving the
// authority it holds answers with its lease word.
std::optional<std::uint64_t> OrdinaryType9GoToJobFamily::standing_native_hit(const sched::SpecializedActorTaskOwner& owner,
                                                                             const entity::EntityManager& store) const {
  return ordinary_type9_wander_production::root_owner_hit_stands<GO_TO_JOB_FAMILY>(
      owner, store, completed_visit_lease,
      [](const OrdinaryType9GoToJobProductionOwner& held) { return held.target_route_publication || held.current_visit; },
      [](const OrdinaryType9GoToJobProductionOwner& held) { return authority_graph_decides(held); });
}

sched::MainBaseAbortOwnerState OrdinaryType9GoToJobFamily::main_base_abort_state(
    const sched::SpecializedActorTaskOwner& owner) const {
  return ordinary_type9_wander_production::root_owner_abort_state<GO_TO_JOB_FAMILY>(owner, &main_base_abort_compatible);
}

const OrdinaryType9GoToJobFamily& shipped_ordinary_type9_go_to_job_family() {
  static const OrdinaryType9GoToJobFamily FAMILY_ENTRY;
  return FAMILY_ENTRY;
}

}  // namespace qel_game::ordinary_type9_go_to_job_production
