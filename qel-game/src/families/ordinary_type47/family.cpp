/*
 * Runs one scheduler tick for a live type-47 gunner and one for a dying gunner, and turns each
 * outcome into what the scheduler takes back: an owner to keep or none, a common outcome, and
 * follow-up requests. Both ticks read their record out of the owner, wait while the context has no
 * `world_fx`, hand the frame to a tick function and then map the kind it returns. A live tick can
 * request a dying owner as replacement, which is how a gunner passes from the first entry to the
 * second. Neither class adds fields of its own, so one shared instance of each is enough.
 */
#include "qel_game/families/ordinary_type47/family.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "qel_core/verbose.hpp"
#include "qel_game/families/ordinary_type47/dying.hpp"
#include "qel_game/families/ordinary_type47/scheduler.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::ordinary_type47 {

namespace {

namespace sched = specialized_actor_task_production;
using sched::CommonFamilyOutcome;
using sched::FamilyTickResult;
using sched::SpecializedActorTaskFamily;
using sched::SpecializedActorTaskOwner;
using Kind = OrdinaryType47SchedulerProductionOutcome::Kind;

constexpr SpecializedActorTaskFamily FAMILY = SpecializedActorTaskFamily::OrdinaryType47Scheduler;

// An entity without task wrappers passes too, since one wrapper inside its callback is what makes
// this false.
bool no_task_in_callback(const entity::Entity& e) {
  for (const auto& [id, wrapper] : e.actor_tasks.wrappers()) {
    if (wrapper.flags.in_callback) return false;
  }
  return true;
}

}  // namespace

SpecializedActorTaskFamily OrdinaryType47SchedulerFamily::family() const { return FAMILY; }

// The record must be present and its live graph must authenticate before the entity is looked up.
// A boundary also needs every task of the gunner to be out of its callback.
bool OrdinaryType47SchedulerFamily::completed_boundary(const SpecializedActorTaskOwner& owner,
                                                       const entity::EntityManager& store) const {
  const auto* record = owner.get_if<FAMILY>();
  if (record == nullptr || !live_graph_authenticates(*record, store)) return false;
  const entity::Entity* e = store.find_entity(record->entity_id);
  return e != nullptr && no_task_in_callback(*e);
}

FamilyTickResult OrdinaryType47SchedulerFamily::tick(entity::EntityManager& store, SpecializedActorTaskOwner&& owner,
                                                     sched::FamilyTickContext& context) const {
  const auto* record = owner.get_if<FAMILY>();
  const std::uint32_t id = owner.entity_id();
  if (record == nullptr) return sched::family_tick_result<FAMILY>(std::nullopt, CommonFamilyOutcome::dropped(id));
  // This has to come before the frame is built, because the call below reads `world_fx->random`.
  // The owner goes back as a copy of the unchanged record, so the gunner resumes from the same
  // state.
  if (context.world_fx == nullptr) return sched::family_tick_result<FAMILY>(std::optional(*record), CommonFamilyOutcome::waiting(id));
  const OrdinaryType47Frame frame{context.world_fx, context.terrain, context.frame_micros};
  OrdinaryType47SchedulerProductionOutcome o =
      tick_ordinary_type47_scheduler_owner(store, *record, context.world_fx->random, frame);
  const std::optional<FreshLevelOneType47CommonDyingOwner> dying = o.replacement_common_dying_owner();
  if (o.kind == Kind::Dropped) {
    if (qel_core::verbose()) fmt::print(stderr, "Entity {}: first-world gunner dropped: {}\n", id, debug_text(o));
    return sched::family_tick_result<FAMILY>(std::nullopt, CommonFamilyOutcome::dropped(id));
  }
  if (o.kind == Kind::Blocked) {
    return sched::family_tick_result<FAMILY>(o.owner, CommonFamilyOutcome::blocked(id, debug_text(o), false));
  }
  // An aim that is present but tests false reports the tick as blocked; an absent aim and one that
  // tests true both count as advanced. In each case the outcome's owner is kept, and a dying
  // replacement is still requested below.
  FamilyTickResult result =
      sched::family_tick_result<FAMILY>(o.owner, o.aim && !*o.aim ? CommonFamilyOutcome::blocked(id, debug_text(o), false)
                                                                  : CommonFamilyOutcome::advanced(id));
  if (dying) result.requests.replacement_dying = Type47CommonDyingOwner{dying->entity_id, dying->authored_spawn_index, dying->visit_task};
  return result;
}

// The entry is built on the first call and lives until the program ends, so the reference can be
// kept.
const OrdinaryType47SchedulerFamily& shipped_ordinary_type47_scheduler_family() {
  static const OrdinaryType47SchedulerFamily FAMILY_ENTRY;
  return FAMILY_ENTRY;
}

constexpr SpecializedActorTaskFamily DYING_FAMILY = SpecializedActorTaskFamily::Type47CommonDying;

SpecializedActorTaskFamily Type47CommonDyingFamily::family() const { return DYING_FAMILY; }

// A dying owner never reports a completed boundary, whatever state its gunner is in.
bool Type47CommonDyingFamily::completed_boundary(const SpecializedActorTaskOwner&, const entity::EntityManager&) const {
  return false;
}

FamilyTickResult Type47CommonDyingFamily::tick(entity::EntityManager& store, SpecializedActorTaskOwner&& owner,
                                               sched::FamilyTickContext& context) const {
  const auto* record = owner.get_if<DYING_FAMILY>();
  const std::uint32_t id = owner.entity_id();
  if (record == nullptr) return sched::family_tick_result<DYING_FAMILY>(std::nullopt, CommonFamilyOutcome::dropped(id));
  if (context.world_fx == nullptr) {
    return sched::family_tick_result<DYING_FAMILY>(std::optional(*record), CommonFamilyOutcome::waiting(id));
  }
  // A missing sea level counts as 0. The product is signed and then reinterpreted as unsigned:
  // level 3 gives 768, and level -1 gives -256, passed on as 0xFFFFFF00.
  const auto surface_word = static_cast<std::uint32_t>(std::int32_t{context.sea_level_raw.value_or(0)} * 256);
  Type47CommonDyingTickOutcome o =
      tick_type47_common_dying_owner(store, *record, surface_word, context.frame_micros, *context.world_fx);
  using DyingKind = Type47CommonDyingTickOutcome::Kind;
  // Waited and Blocked hand the owner back so that a later tick can try again. Dropped and
  // Executed both end it, but only Executed leaves the switch and can go on to request a surface
  // bubble.
  switch (o.kind) {
    case DyingKind::Waited:
      return sched::family_tick_result<DYING_FAMILY>(o.owner, CommonFamilyOutcome::waiting(id));
    case DyingKind::Blocked:
      return sched::family_tick_result<DYING_FAMILY>(o.owner, CommonFamilyOutcome::blocked(id, debug_text(o.block), false));
    case DyingKind::Dropped:
      if (qel_core::verbose()) fmt::print(stderr, "Entity {}: dead gunner dropped: {}\n", id, debug_text(o));
      return sched::family_tick_result<DYING_FAMILY>(std::nullopt, CommonFamilyOutcome::dropped(id));
    case DyingKind::Executed:
      break;
  }
  // The frame ran: the gunner is staged for removal and its owner ends.
  FamilyTickResult result = sched::family_tick_result<DYING_FAMILY>(std::nullopt, CommonFamilyOutcome::dropped(id));
  if (o.bubble) result.requests.surface_bubble = *o.bubble;
  return result;
}

const Type47CommonDyingFamily& shipped_type47_common_dying_family() {
  static const Type47CommonDyingFamily FAMILY_ENTRY;
  return FAMILY_ENTRY;
}

}  // namespace qel_game::ordinary_type47
