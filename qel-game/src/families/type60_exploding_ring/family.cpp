/*
 * Runs one scheduler turn for an exploding ring and turns the result into what the scheduler
 * keeps. The owner record goes to the production tick, and an advanced ring comes back with an
 * updated record that has to replace the old one. A finished, blocked or dropped ring comes back
 * with no successor, which ends the scheduler's hold on it. In the blocked and dropped cases the
 * entity and its drawn record are dealt with first.
 */
#include "qel_game/families/type60_exploding_ring/family.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "qel_core/verbose.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/type60_exploding_ring/tick.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::type60_exploding_ring {

namespace {

namespace sched = specialized_actor_task_production;
using sched::CommonFamilyOutcome;
using sched::FamilyTickResult;
using sched::SpecializedActorTaskFamily;
using sched::SpecializedActorTaskOwner;
using Kind = Type60RingTickOutcome::Kind;

constexpr SpecializedActorTaskFamily FAMILY = SpecializedActorTaskFamily::Type60ExplodingRing;

FamilyTickResult result_of(std::optional<Type60ExplodingRingProductionOwner> successor, CommonFamilyOutcome outcome) {
  return sched::family_tick_result<FAMILY>(std::move(successor), std::move(outcome));
}

}  // namespace

SpecializedActorTaskFamily Type60ExplodingRingFamily::family() const { return FAMILY; }

// True when the record still matches its live entity between callbacks: same lease, no task
// wrapper inside a callback, and the recorded task still in the Primary slot. The loop looks at
// wrappers outside that slot too, so one open callback elsewhere on the entity makes this false.
bool Type60ExplodingRingFamily::completed_boundary(const SpecializedActorTaskOwner& owner,
                                                   const entity::EntityManager& store) const {
  const auto* record = owner.get_if<FAMILY>();
  if (record == nullptr || store.actor_lease(record->entity_id) != record->actor) return false;
  const entity::Entity* e = store.find_entity(record->entity_id);
  if (e == nullptr) return false;
  for (const auto& [id, wrapper] : e->actor_tasks.wrappers()) {
    if (wrapper.flags.in_callback) return false;
  }
  return e->actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Primary) == record->task_id;
}

FamilyTickResult Type60ExplodingRingFamily::tick(entity::EntityManager& store, SpecializedActorTaskOwner&& owner,
                                                 sched::FamilyTickContext& context) const {
  const auto* record = owner.get_if<FAMILY>();
  const std::uint32_t id = owner.entity_id();
  if (record == nullptr) return result_of(std::nullopt, CommonFamilyOutcome::dropped(id));
  // Without world effects the tick cannot compare or update the drawn ring, so the record goes
  // back unchanged and its sequence number still fits the next turn.
  if (context.world_fx == nullptr) return result_of(*record, CommonFamilyOutcome::waiting(id));
  const Type60RingTickOutcome ticked =
      tick_type60_exploding_ring_production_owner(store, *record, context.frame_micros, *context.world_fx);
  switch (ticked.kind) {
    case Kind::Advanced:
      // The successor is the tick's own copy, whose task_sequence is one higher. Returning *record
      // here would make the next tick drop the ring for a sequence mismatch.
      return result_of(ticked.owner, CommonFamilyOutcome::advanced(id));
    case Kind::Finished:
      return result_of(std::nullopt, CommonFamilyOutcome::dropped(id));
    case Kind::Blocked:
    case Kind::Dropped:
      break;
  }
  // The scheduler keeps no owner it cannot tick; the ring it stood for ends
  // with it rather than stay drawn for good.
  const std::string why = debug_text(ticked);
  if (qel_core::verbose()) fmt::print(stderr, "Entity {}: exploding ring given up: {}\n", id, why);
  end_abandoned_type60_ring(store, *record, *context.world_fx);
  if (ticked.kind == Kind::Blocked) return result_of(std::nullopt, CommonFamilyOutcome::blocked(id, why, false));
  return result_of(std::nullopt, CommonFamilyOutcome::dropped(id));
}

const Type60ExplodingRingFamily& shipped_type60_exploding_ring_family() {
  static const Type60ExplodingRingFamily FAMILY_ENTRY;
  return FAMILY_ENTRY;
}

}  // namespace qel_game::type60_exploding_ring
