/*
 * Connects flyers to the shared actor-task scheduler. A flyer with a body and a recognised graph
 * becomes an owner carrying its entity id and birth provenance. Each tick hands that owner to the
 * flyer tick, and the successor that comes back, or none, goes into the family result. The owner
 * does not hold the entity: the boundary check finds it in the store again by id and tests that
 * the adoption still stands.
 */
#include "qel_game/families/intro2_flyers/family.hpp"

#include "qel_game/families/intro2_flyers/graphs.hpp"
#include "qel_game/families/intro2_flyers/identity.hpp"
#include "qel_game/families/intro2_flyers/tick.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace qel_game::intro2_flyers {

namespace {

namespace sched = specialized_actor_task_production;
using sched::CommonFamilyOutcome;
using sched::FamilyTickResult;
using sched::SpecializedActorTaskFamily;
using sched::SpecializedActorTaskOwner;
constexpr SpecializedActorTaskFamily IF_FAMILY = SpecializedActorTaskFamily::Intro2FlyerScheduler;

// Kinds not named here count as advanced, so a new kind that must wait, block or drop needs its
// own case. A blocked outcome without a recorded block still reports blocked, with an empty text.
CommonFamilyOutcome flyer_common_outcome(const FlyerTickOutcome& o) {
  switch (o.kind) {
    case FlyerTickOutcomeKind::SchedulerWaiting: return CommonFamilyOutcome::waiting(o.entity_id);
    case FlyerTickOutcomeKind::Dropped: return CommonFamilyOutcome::dropped(o.entity_id);
    case FlyerTickOutcomeKind::Blocked:
      return CommonFamilyOutcome::blocked(o.entity_id, o.block ? debug_text(*o.block) : std::string(), false);
    default: return CommonFamilyOutcome::advanced(o.entity_id);
  }
}

}  // namespace

std::optional<Intro2FlyerSchedulerOwner> adopt_published_flyer_owner(const entity::Entity& entity) {
  // Tested first because the next call dereferences the optional body. That call is the free
  // `adopt_published` of the graph checks, not the family method of the same name.
  if (!entity.flyer_body) return std::nullopt;
  const auto adopted = adopt_published(entity, &*entity.flyer_body);
  if (!adopted) return std::nullopt;
  Intro2FlyerSchedulerOwner owner;
  owner.entity_id = adopted->entity_id;
  owner.birth_provenance = adopted->birth_provenance;
  return owner;
}

Intro2FlyerSchedulerOwner* flyer_scheduler_owner(sched::SpecializedActorTaskScheduler& scheduler,
                                                 std::uint32_t entity_id) {
  // The pointer returned leads into the scheduler's own owner, so changes through it reach the
  // scheduler; do not keep it once `owners` may have changed.
  for (SpecializedActorTaskOwner& owner : scheduler.owners) {
    auto* record = owner.get_if<IF_FAMILY>();
    if (record != nullptr && record->entity_id == entity_id) return record;
  }
  return nullptr;
}

SpecializedActorTaskFamily Intro2FlyerFamily::family() const { return IF_FAMILY; }

std::optional<SpecializedActorTaskOwner> Intro2FlyerFamily::adopt(const entity::EntityManager& store,
                                                                  const entity::Entity& entity) const {
  // The store check is what this adds to `adopt_published`, which sees the entity alone.
  if (!manager_allocation_authenticates(store, entity)) return std::nullopt;
  return adopt_published(entity);
}

std::optional<SpecializedActorTaskOwner> Intro2FlyerFamily::adopt_published(const entity::Entity& entity) const {
  return sched::held_owner<IF_FAMILY>(adopt_published_flyer_owner(entity));
}

bool Intro2FlyerFamily::manager_allocation_authenticates(const entity::EntityManager& store,
                                                         const entity::Entity& entity) const {
  return entity.flyer_body && flyer_manager_identity_authenticates(store, entity.id, &*entity.flyer_body);
}

bool Intro2FlyerFamily::carries_state(const entity::Entity& entity) const { return entity.flyer_body.has_value(); }

FamilyTickResult Intro2FlyerFamily::tick(entity::EntityManager& store, SpecializedActorTaskOwner&& owner,
                                         sched::FamilyTickContext& context) const {
  const auto* held = owner.get_if<IF_FAMILY>();
  const std::uint32_t id = owner.entity_id();
  // Both cases end the ownership with no successor. The random source is reached through
  // `world_fx` below, so even a valid owner is dropped when the effects are missing.
  if (held == nullptr || context.world_fx == nullptr) {
    return sched::family_tick_result<IF_FAMILY>(std::nullopt, CommonFamilyOutcome::dropped(id));
  }
  const FlyerTickInputs inputs{.resources = context.resource_cache,
                               .terrain = context.terrain,
                               .frame_micros = context.frame_micros,
                               .current_tick = context.tick,
                               .effects = context.world_fx};
  FlyerTickResult ticked = tick_intro2_flyer_scheduler_owner_with_random(store, *held, inputs, context.world_fx->random);
  FamilyTickResult result =
      sched::family_tick_result<IF_FAMILY>(std::move(ticked.successor), flyer_common_outcome(ticked.outcome));
  // The cell a defecating flyer named is infected by the pass after the tick.
  result.requests.infection_write = ticked.outcome.infection_write;
  return result;
}

bool Intro2FlyerFamily::completed_boundary(const SpecializedActorTaskOwner& owner,
                                           const entity::EntityManager& store) const {
  const auto* held = owner.get_if<IF_FAMILY>();
  if (held == nullptr) return false;
  const entity::Entity* e = store.find_entity(held->entity_id);
  if (e == nullptr || !e->flyer_body) return false;
  // The default provenance only lets the adoption be built: the return line tests for a recorded
  // one first, so an owner without provenance gives false and the default is never compared.
  const FlyerAdoption adoption{held->entity_id, held->birth_provenance.value_or(FlyerBirthProvenance{})};
  return held->birth_provenance && matches_completed_entity(adoption, held->parked.has_value(), *e, &*e->flyer_body);
}

const Intro2FlyerFamily& shipped_intro2_flyer_family() {
  static const Intro2FlyerFamily FAMILY_ENTRY;
  return FAMILY_ENTRY;
}

}  // namespace qel_game::intro2_flyers
