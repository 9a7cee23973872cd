/*
 * Runs a person's Wander owner for the scheduler through a family table entry that keeps no state
 * of its own. Operations that are given an owner first ask it for the Wander record, and an owner
 * of another family gets a neutral answer: dropped, false, none, or the owner itself back. A tick
 * moves the record into the owner tick and wraps what returns, either the Wander owner or a
 * successor under another root. The hit path compares the completed visit lease with the record's
 * own, then moves the visit into a current-task authority. The free helpers at the end take plain
 * values or pointers instead of the Wander record.
 */
#include "qel_game/families/ordinary_type9/ordinary_type9_wander_family.hpp"

#include <fmt/format.h>

#include <utility>

#include "qel_core/fatal.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_current_task.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_root_visit_lease.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_wander_production.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::ordinary_type9_wander_production {

namespace {

namespace sched = specialized_actor_task_production;
using sched::CommonFamilyOutcome;
constexpr sched::SpecializedActorTaskFamily WANDER_FAMILY = sched::SpecializedActorTaskFamily::OrdinaryType9Wander;

CommonFamilyOutcome wf_common_outcome(const OrdinaryType9WanderProductionOutcome& o) {
  return person_root_family_outcome(o.kind, o.entity_id, "Wander", static_cast<unsigned>(o.block), o.block_detail);
}

// The initial owners of the Attract Attention publication an owner took
// over with its person, when it holds one that names them.
const OrdinaryType9AttractInitialOwners* attract_initial_owners(
    const std::optional<OrdinaryType9AttractContinuation>* attract) {
  if (attract == nullptr || !*attract) return nullptr;
  // A continuation holding another alternative gives null here, which sends the hand-over on to a
  // plain completion.
  const auto* publication = std::get_if<OrdinaryType9AttractPublication>(&**attract);
  if (publication == nullptr || !publication->publication.attract_initial_owners) return nullptr;
  return &*publication->publication.attract_initial_owners;
}

}  // namespace

sched::SpecializedActorTaskFamily OrdinaryType9WanderFamily::family() const { return WANDER_FAMILY; }

sched::FamilyTickResult OrdinaryType9WanderFamily::tick(entity::EntityManager& store, sched::SpecializedActorTaskOwner&& owner,
                                                       sched::FamilyTickContext& context) const {
  auto* held = owner.get_if<WANDER_FAMILY>();
  const std::uint32_t id = owner.entity_id();
  // The tick draws from world_fx and allocates through it, so without one the record is not
  // ticked: no owner goes back and the person is reported dropped.
  if (held == nullptr || context.world_fx == nullptr) {
    return sched::family_tick_result<WANDER_FAMILY>(std::nullopt, CommonFamilyOutcome::dropped(id));
  }
  const SchedulerFrameContext frame{context.frame_micros, {context.tick, 0}, context.terrain, context.resource_cache,
                                    context.world_fx};
  // Both words are copied out before the record is moved into the tick, because a successor's
  // owner is built from them afterwards.
  const std::uint64_t frame_token = held->frame_token;
  const std::uint64_t next_transaction_id = held->next_transaction_id;
  OrdinaryType9WanderOwnerTick ticked = tick_ordinary_type9_wander_owner_with_random_and_all_allocators(
      std::move(*held), store, frame, context.world_fx->random, {context.receipt_sink, context.world_fx});
  // The successor continues with this record's frame token and transaction id, while the outcome
  // is still reported under the Wander family, which did the tick.
  if (ticked.successor) {
    // A parked transition applied another root: its own owner runs it on.
    return {sched::SpecializedActorTaskOwner::from_current_type9(std::move(*ticked.successor), frame_token, id,
                                                                 next_transaction_id),
            sched::SpecializedActorTaskProductionOutcome::make<WANDER_FAMILY>(wf_common_outcome(ticked.outcome))};
  }
  auto result = sched::family_tick_result<WANDER_FAMILY>(std::move(ticked.owner), wf_common_outcome(ticked.outcome));
  result.requests.class14 = ticked.class14;
  return result;
}

// Two separate conditions: the owner's record is at rest, and the person in the store has no task
// inside its callback. A person missing from the store gives false.
bool OrdinaryType9WanderFamily::completed_boundary(const sched::SpecializedActorTaskOwner& owner,
                                                   const entity::EntityManager& store) const {
  const auto* held = owner.get_if<WANDER_FAMILY>();
  if (held == nullptr || !owner_at_rest(*held)) return false;
  return person_tasks_outside_callbacks(store, held->entity_id);
}

// A hit takes the person only with the owner's visit of this frame complete
// under the owner's own lease, and with it the Attract Attention target
// route the owner drives, else its current visit, else the Attract
// Attention publication it took over.
std::expected<sched::CompletedNativeHit, sched::SpecializedActorTaskOwner>
OrdinaryType9WanderFamily::into_completed_native_hit(sched::SpecializedActorTaskOwner owner,
                                                     const entity::EntityManager& store) const {
  auto* held = owner.get_if<WANDER_FAMILY>();
  if (held == nullptr || completed_visit_lease(*held, store) != held->lease()) return std::unexpected(std::move(owner));
  // The last three pointers lead into the record inside `owner`. They stay valid because the
  // callee takes the owner by reference and moves it only after putting the fields back.
  return hand_root_visit_to_hit(std::move(owner), store, held->entity_id, held->next_transaction_id,
                                authority_graph_decides(*held), &held->target_route,
                                &held->current_visit, &held->attract_continuation);
}

std::optional<std::uint64_t> OrdinaryType9WanderFamily::standing_native_hit(const sched::SpecializedActorTaskOwner& owner,
                                                                            const entity::EntityManager& store) const {
  return root_owner_hit_stands<WANDER_FAMILY>(
      owner, store, completed_visit_lease,
      [](const OrdinaryType9WanderProductionOwner& held) {
        // One of these is enough to refuse the short answer. Even a continuation that names no
        // initial owners counts, although the hand-over itself would then complete plainly.
        return held.target_route || held.current_visit || held.attract_continuation;
      },
      [](const OrdinaryType9WanderProductionOwner& held) { return authority_graph_decides(held); });
}

sched::SpecializedActorTaskOwner OrdinaryType9WanderFamily::fork(const sched::SpecializedActorTaskOwner& owner) const {
  const auto* held = owner.get_if<WANDER_FAMILY>();
  // A foreign owner comes back as a plain copy; a Wander record goes through its own fork instead.
  if (held == nullptr) return owner;
  return sched::SpecializedActorTaskOwner::make<WANDER_FAMILY>(held->fork_for_main_base_abort_transaction());
}

sched::MainBaseAbortOwnerState OrdinaryType9WanderFamily::main_base_abort_state(
    const sched::SpecializedActorTaskOwner& owner) const {
  return root_owner_abort_state<WANDER_FAMILY>(owner, &main_base_abort_compatible);
}

const OrdinaryType9WanderFamily& shipped_ordinary_type9_wander_family() {
  // Built on the first call and shared by later ones, so the returned reference stays good between
  // calls. The entry has no fields, which is why sharing it is harmless.
  static const OrdinaryType9WanderFamily FAMILY_ENTRY;
  return FAMILY_ENTRY;
}

CommonFamilyOutcome person_root_family_outcome(OrdinaryType9WanderProductionOutcome::Kind kind, std::uint32_t entity_id,
                                               std::string_view root, unsigned block, std::uint32_t block_detail) {
  using Kind = OrdinaryType9WanderProductionOutcome::Kind;
  switch (kind) {
    case Kind::SchedulerWaiting: return CommonFamilyOutcome::waiting(entity_id);
    case Kind::Dropped: return CommonFamilyOutcome::dropped(entity_id);
    case Kind::Blocked:
      // With root "Wander", block 3 and detail 7 the text reads "Wander block 3 (7)".
      return CommonFamilyOutcome::blocked(entity_id, fmt::format("{} block {} ({})", root, block, block_detail), false);
    // Kinds not named above count as advanced, so a newly added kind lands here unless it gets its
    // own case.
    default: return CommonFamilyOutcome::advanced(entity_id);
  }
}

bool person_tasks_outside_callbacks(const entity::EntityManager& store, std::uint32_t entity_id) {
  const entity::Entity* person = store.find_entity(entity_id);
  return person != nullptr && tasks_out_of_callback(*person);
}

std::optional<std::uint64_t> person_root_hit_stands(const sched::SpecializedActorTaskOwner& owner,
                                                    const entity::EntityManager& store, bool ready,
                                                    bool graph_proved, std::uint64_t frame_token,
                                                    std::uint64_t lease_word,
                                                    const OrdinaryType9CurrentTaskAuthority& authority) {
  namespace ct = ordinary_type9_current_task;
  const std::uint32_t id = owner.entity_id();
  const entity::Entity* person = store.find_entity(id);
  // The store's lease for the person must still be the owner's frame token. A lease that has moved
  // on means the owner no longer speaks for this frame, and no hit stands.
  if (!ready || person == nullptr || store.actor_lease(id) != frame_token) return std::nullopt;
  // The graph check is skipped only where the caller has already proved it for this same
  // authority; otherwise the full question is asked.
  const bool gives = graph_proved ? ct::plain_completion_gives_after_graph(authority, *person)
                                  : ct::plain_completion_gives(authority, *person);
  if (!gives) return std::nullopt;
  return lease_word;
}

std::expected<sched::CompletedNativeHit, sched::SpecializedActorTaskOwner> hand_root_visit_to_hit(
    sched::SpecializedActorTaskOwner&& owner, const entity::EntityManager& store, std::uint32_t entity_id,
    std::uint64_t lease_word, bool graph_proved, std::optional<OrdinaryType9TargetRoute>* route,
    std::optional<OrdinaryType9CurrentVisit>* visit, const std::optional<OrdinaryType9AttractContinuation>* attract) {
  namespace ct = ordinary_type9_current_task;
  const entity::Entity* person = store.find_entity(entity_id);
  if (person == nullptr) qel_core::fatal_stop("a person with a completed visit stays in the store");
  std::optional<OrdinaryType9TargetRoute> taken_route;
  std::optional<OrdinaryType9CurrentVisit> taken_visit;
  ct::OrdinaryType9CompletedNativeVisit completed = ct::OrdinaryType9PlainCompletion{};
  // The first source present wins and the later ones stay untouched in the record: route, then
  // visit, then attract. With none of them `completed` keeps its plain value.
  if (route != nullptr && *route) {
    // std::exchange leaves the field empty, whereas a moved-from optional would still report a
    // value and the record would seem to hold its route. The task id below is therefore read from
    // `taken_route`.
    taken_route = std::exchange(*route, std::nullopt);
    completed = ct::OrdinaryType9TargetRouteCompletion{entity_id, taken_route->owner->primary_task_id};
  } else if (visit != nullptr && *visit) {
    // `completed` stays plain. The visit is held only so that it can be put back, and it ends with
    // this local when the hand-over succeeds.
    taken_visit = std::exchange(*visit, std::nullopt);
  } else if (const auto* initial_owners = attract_initial_owners(attract)) {
    // Copied through a const pointer, so a refusal has nothing to restore for this source.
    completed = *initial_owners;
  }
  // Noted before `completed` is moved into the authority call.
  const bool completes_attract = std::holds_alternative<OrdinaryType9AttractInitialOwners>(completed);
  auto authority = ct::from_completed_native_visit(*person, std::move(completed), graph_proved);
  if (!authority) {
    // The fields must be refilled before the owner is moved out, since `route` and `visit` point
    // into its record. The caller then gets the owner back with its visit in place.
    if (taken_route) *route = std::move(taken_route);
    if (taken_visit) *visit = taken_visit;
    return std::unexpected(std::move(owner));
  }
  if (taken_route) authority->target_route_continuation = std::move(taken_route);
  // The Attract Attention root goes on under its own owner.
  if (completes_attract) authority->attract_continuation = OrdinaryType9AttractCompleted{};
  return sched::CompletedNativeHit{std::move(*authority), lease_word};
}

}  // namespace qel_game::ordinary_type9_wander_production
