/*
 * Carries gun turret records between the scheduler's general task owners and the turret's own
 * task, and holds no state of its own. Adoption wraps a turret record in a scheduler owner; a tick
 * unwraps it, runs the turret task with the frame's data and wraps the successor record together
 * with an outcome the scheduler understands. A tick without a successor tells the scheduler that
 * the owner is dropped.
 */
#include "qel_game/families/intro2_gun_turret/family.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "qel_core/verbose.hpp"
#include "qel_game/families/intro2_gun_turret/live.hpp"

namespace qel_game::intro2_gun_turret {

namespace {

namespace sched = specialized_actor_task_production;
using sched::CommonFamilyOutcome;
using sched::FamilyTickResult;
using sched::SpecializedActorTaskFamily;
using sched::SpecializedActorTaskOwner;
using OutcomeKind = Intro2GunTurretTickOutcome::Kind;

constexpr SpecializedActorTaskFamily TURRET_FAMILY = SpecializedActorTaskFamily::Intro2GunTurret;

FamilyTickResult turret_tick_result(std::optional<Intro2GunTurretOwner> successor, CommonFamilyOutcome outcome) {
  return sched::family_tick_result<TURRET_FAMILY>(std::move(successor), std::move(outcome));
}

}  // namespace

SpecializedActorTaskFamily Intro2GunTurretFamily::family() const { return TURRET_FAMILY; }

std::optional<SpecializedActorTaskOwner> Intro2GunTurretFamily::adopt(const entity::EntityManager& store,
                                                                      const entity::Entity& e) const {
  return sched::held_owner<TURRET_FAMILY>(intro2_gun_turret::adopt(store, e.id));
}

bool Intro2GunTurretFamily::manager_allocation_authenticates(const entity::EntityManager& store,
                                                             const entity::Entity& e) const {
  return intro2_gun_turret_manager_allocation_authenticates(store, e.id);
}

// Adopts the turret afresh from the store and compares the result with the held record, so a
// turret that has changed under its owner is not at a completed boundary. Pending and parked
// records fail before that adoption is tried.
bool Intro2GunTurretFamily::completed_boundary(const SpecializedActorTaskOwner& owner,
                                               const entity::EntityManager& store) const {
  const auto* record = owner.get_if<TURRET_FAMILY>();
  if (record == nullptr || record->pending || record->parked) return false;
  auto adopted = intro2_gun_turret::adopt(store, record->entity_id);
  return adopted && *adopted == *record;
}

std::optional<SpecializedActorTaskOwner> Intro2GunTurretFamily::adopt_blocked_prefix(const entity::EntityManager& store,
                                                                                     std::uint32_t id) const {
  auto parked = intro2_gun_turret::adopt_blocked_prefix(store, id);
  if (!parked) return std::nullopt;
  // While this mark stands, tick hands the record straight back as pending and the turret task
  // does not run on it.
  parked->pending = true;
  return SpecializedActorTaskOwner::make<TURRET_FAMILY>(std::move(*parked));
}

FamilyTickResult Intro2GunTurretFamily::tick(entity::EntityManager& store, SpecializedActorTaskOwner&& owner,
                                             sched::FamilyTickContext& context) const {
  const auto* record = owner.get_if<TURRET_FAMILY>();
  const std::uint32_t id = owner.entity_id();
  // An owner that holds no turret record has nothing to carry on, so it ends here instead of being
  // retried next frame.
  if (record == nullptr) return turret_tick_result(std::nullopt, CommonFamilyOutcome::dropped(id));
  if (record->pending) return turret_tick_result(*record, CommonFamilyOutcome::pending(id));
  // Without world effects the turret cannot fire, so its record waits unchanged and no turret time
  // passes.
  if (context.world_fx == nullptr) return turret_tick_result(*record, CommonFamilyOutcome::waiting(id));
  Intro2GunTurretTickContext turret{};
  turret.fx = context.world_fx;
  turret.frame_step = context.frame_micros;
  turret.tick = context.tick;
  turret.terrain = context.terrain;
  const Intro2GunTurretTickOutcome o = tick_intro2_gun_turret(store, *record, turret);
  // Idle and parked turrets both report waiting and keep their record; a missing one gives it up.
  // A failure leaves the switch, since its reason has to be put into words first.
  switch (o.kind) {
    case OutcomeKind::Idle:
      return turret_tick_result(o.owner, CommonFamilyOutcome::waiting(id));
    case OutcomeKind::Advanced:
      return turret_tick_result(o.owner, CommonFamilyOutcome::advanced(id));
    case OutcomeKind::Parked:
      return turret_tick_result(o.owner, CommonFamilyOutcome::waiting(id));
    case OutcomeKind::Missing:
      return turret_tick_result(std::nullopt, CommonFamilyOutcome::dropped(id));
    case OutcomeKind::Failed:
      break;
  }
  const std::string why = o.block ? debug_text(*o.block) : std::string{};
  // A park says why once, when it parks.
  if (o.parked && qel_core::verbose()) fmt::print(stderr, "Entity {}: gun turret parked: {}\n", id, why);
  // The successor goes back even on a block, so the turret keeps an owner that can be examined or
  // replaced later.
  return turret_tick_result(o.owner, CommonFamilyOutcome::blocked(id, why, o.parked));
}

const Intro2GunTurretFamily& shipped_intro2_gun_turret_family() {
  static const Intro2GunTurretFamily FAMILY_ENTRY;
  return FAMILY_ENTRY;
}

}  // namespace qel_game::intro2_gun_turret
