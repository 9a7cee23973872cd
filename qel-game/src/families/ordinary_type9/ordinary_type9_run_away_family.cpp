/*
 * Ties the Run Away production of a person to the shared task scheduler. A tick unpacks the
 * scheduler's owner, moves it into the production tick and folds the detailed outcome into the few
 * kinds the scheduler knows. A root that goes on under another owner leaves through the result's
 * requests, not through the returned owner. Between ticks the remaining queries read the same
 * owner to tell whether it stands at a completed boundary, how it is copied, and whether a native
 * hit may take it, which depends on the visit lease it holds.
 */
#include "qel_game/families/ordinary_type9/ordinary_type9_run_away_family.hpp"

#include "qel_game/families/ordinary_type9/ordinary_type9_root_visit_lease.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_run_away_production.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_wander_family.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::ordinary_type9_run_away_production {

namespace {

namespace sched = specialized_actor_task_production;
using sched::CommonFamilyOutcome;
constexpr sched::SpecializedActorTaskFamily RUN_AWAY_FAMILY = sched::SpecializedActorTaskFamily::OrdinaryType9RunAway;

// Root publications, continuations and a pending tail have no case of their own and count as
// advanced. A drop loses its reason here, while a block keeps its number and detail: a Dispatcher
// block is reported as 36.
CommonFamilyOutcome rf_common_outcome(const OrdinaryType9RunAwayProductionOutcome& o) {
  using Kind = OrdinaryType9RunAwayProductionOutcome::Kind;
  switch (o.kind) {
    case Kind::SchedulerWaiting: return CommonFamilyOutcome::waiting(o.entity_id);
    case Kind::Dropped: return CommonFamilyOutcome::dropped(o.entity_id);
    case Kind::Blocked:
      return ordinary_type9_wander_production::person_root_family_outcome(
          ordinary_type9_wander_production::OrdinaryType9WanderProductionOutcome::Kind::Blocked, o.entity_id, "Run Away",
          static_cast<unsigned>(o.block), o.block_detail);
    default: return CommonFamilyOutcome::advanced(o.entity_id);
  }
}

}  // namespace

sched::SpecializedActorTaskFamily OrdinaryType9RunAwayFamily::family() const { return RUN_AWAY_FAMILY; }

sched::FamilyTickResult OrdinaryType9RunAwayFamily::tick(entity::EntityManager& store, sched::SpecializedActorTaskOwner&& owner,
                                                        sched::FamilyTickContext& context) const {
  auto* held = owner.get_if<RUN_AWAY_FAMILY>();
  const std::uint32_t id = owner.entity_id();
  // An owner of another family or a frame without world effects ends as dropped, with no owner
  // handed back. The test has to come first, because the random source below is reached through
  // world_fx.
  if (held == nullptr || context.world_fx == nullptr) {
    return sched::family_tick_result<RUN_AWAY_FAMILY>(std::nullopt, CommonFamilyOutcome::dropped(id));
  }
  const SchedulerFrameContext frame{context.frame_micros, {context.tick, 0}, context.terrain, context.resource_cache,
                                    context.world_fx};
  // Both values are read before the owner is moved into the tick; a successor built afterwards
  // still needs them.
  const std::uint64_t frame_token = held->frame_token;
  const std::uint64_t next_transaction_id = held->next_transaction_id;
  OrdinaryType9RunAwayOwnerTick ticked = tick_ordinary_type9_run_away_owner_with_random_and_allocators(
      std::move(*held), store, frame, context.world_fx->random, {context.receipt_sink, context.world_fx});
  sched::FamilyTickResult result =
      sched::family_tick_result<RUN_AWAY_FAMILY>(std::move(ticked.owner), rf_common_outcome(ticked.outcome));
  result.requests.class14 = ticked.class14;
  // The root the person goes on under replaces its Run Away owner.
  if (ticked.wander_successor) {
    // Both branches fill the same request, so a Wander successor wins if both are present. The
    // other successor need not be a Wander root in spite of the request's name.
    result.requests.wander_successor = sched::SpecializedActorTaskOwner::make<sched::SpecializedActorTaskFamily::OrdinaryType9Wander>(
        std::move(*ticked.wander_successor));
  } else if (ticked.successor) {
    // The successor is wrapped with the entity id, frame token and transaction id as they stood
    // before the tick.
    result.requests.wander_successor = sched::SpecializedActorTaskOwner::from_current_type9(
        std::move(*ticked.successor), frame_token, id, next_transaction_id);
  }
  return result;
}

bool OrdinaryType9RunAwayFamily::completed_boundary(const sched::SpecializedActorTaskOwner& owner,
                                                    const entity::EntityManager& store) const {
  const auto* held = owner.get_if<RUN_AWAY_FAMILY>();
  // Two conditions must hold: the owner's own state is at rest, and the store shows the person's
  // tasks outside their callbacks. An owner of another family is never at a boundary here.
  if (held == nullptr || !owner_at_rest(*held)) return false;
  return ordinary_type9_wander_production::person_tasks_outside_callbacks(store, held->entity_id);
}

sched::SpecializedActorTaskOwner OrdinaryType9RunAwayFamily::fork(const sched::SpecializedActorTaskOwner& owner) const {
  const auto* held = owner.get_if<RUN_AWAY_FAMILY>();
  // An owner of another family comes back as an ordinary copy; only a Run Away owner goes through
  // its own fork.
  if (held == nullptr) return owner;
  return sched::SpecializedActorTaskOwner::make<RUN_AWAY_FAMILY>(held->fork_for_main_base_abort_transaction());
}

// A hit takes the person only with the owner's visit of this frame complete
// under the owner's own lease; the person's running graph completes plainly.
std::expected<sched::CompletedNativeHit, sched::SpecializedActorTaskOwner>
OrdinaryType9RunAwayFamily::into_completed_native_hit(sched::SpecializedActorTaskOwner owner,
                                                        const entity::EntityManager& store) const {
  auto* held = owner.get_if<RUN_AWAY_FAMILY>();
  // The lease found for the completed visit must equal the one the owner holds. On refusal the
  // owner travels back in the error, so the caller still has it.
  if (held == nullptr || completed_visit_lease(*held, store) != held->lease()) return std::unexpected(std::move(owner));
  return ordinary_type9_wander_production::hand_root_visit_to_hit(std::move(owner), store, held->entity_id,
                                                                  held->next_transaction_id,
                                                                  authority_graph_decides(*held), nullptr, nullptr);
}

std::optional<std::uint64_t> OrdinaryType9RunAwayFamily::standing_native_hit(const sched::SpecializedActorTaskOwner& owner,
                                                                             const entity::EntityManager& store) const {
  // The last callback is the same authority_graph_decides test that the hand-over to a hit uses,
  // so both judge an owner by one rule.
  return ordinary_type9_wander_production::root_owner_hit_stands<RUN_AWAY_FAMILY>(
      owner, store, completed_visit_lease, [](const OrdinaryType9RunAwayProductionOwner&) { return false; },
      [](const OrdinaryType9RunAwayProductionOwner& held) { return authority_graph_decides(held); });
}

sched::MainBaseAbortOwnerState OrdinaryType9RunAwayFamily::main_base_abort_state(
    const sched::SpecializedActorTaskOwner& owner) const {
  return ordinary_type9_wander_production::root_owner_abort_state<RUN_AWAY_FAMILY>(owner, &main_base_abort_compatible);
}

const OrdinaryType9RunAwayFamily& shipped_ordinary_type9_run_away_family() {
  // Built on the first call and kept until the program ends, so callers may hold on to the
  // reference.
  static const OrdinaryType9RunAwayFamily FAMILY_ENTRY;
  return FAMILY_ENTRY;
}

}  // namespace qel_game::ordinary_type9_run_away_production
