/*
 * Fits the boulder's own functions, which work on RollingBoulderOwner, to the scheduler's owner
 * and outcome types that span families. Adoption wraps a boulder owner under RB_FAMILY; ticking
 * and the boundary check unwrap it with the same tag, so an owner of another family yields null
 * there. The tick's detailed outcome is then reduced to the common one. The class adds no fields:
 * what changes lives in the entity and in the owner passed through each call.
 */
#include "qel_game/families/rolling_boulder/family.hpp"

#include "qel_game/families/rolling_boulder/live.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::rolling_boulder {

namespace {

namespace sched = specialized_actor_task_production;
using sched::CommonFamilyOutcome;
using sched::FamilyTickResult;
using sched::SpecializedActorTaskFamily;
using sched::SpecializedActorTaskOwner;
constexpr SpecializedActorTaskFamily RB_FAMILY = SpecializedActorTaskFamily::RollingBoulder;

// The parked flag travels only with a blocked outcome. The last return takes what the tests above
// leave over, so the Idle of a boulder whose scheduler prefix says to wait is reported as waiting.
CommonFamilyOutcome rb_common_outcome(std::uint32_t id, const RollingBoulderTickOutcome& outcome, bool parked) {
  if (const auto* blocked = std::get_if<tick_outcome::Blocked>(&outcome)) {
    return CommonFamilyOutcome::blocked(id, debug_text(blocked->block), parked);
  }
  if (std::holds_alternative<tick_outcome::Advanced>(outcome)) return CommonFamilyOutcome::advanced(id);
  if (std::holds_alternative<tick_outcome::OwnerMismatch>(outcome)) return CommonFamilyOutcome::dropped(id);
  return CommonFamilyOutcome::waiting(id);
}

}  // namespace

SpecializedActorTaskFamily RollingBoulderFamily::family() const { return RB_FAMILY; }

std::optional<SpecializedActorTaskOwner> RollingBoulderFamily::adopt(const entity::EntityManager& store,
                                                                     const entity::Entity& entity) const {
  // The reason for a refused adoption is discarded here; the caller sees only an empty result.
  auto owner = rolling_boulder::adopt(store, entity.id);
  if (!owner) return std::nullopt;
  return sched::held_owner<RB_FAMILY>(std::optional<RollingBoulderOwner>(std::move(*owner)));
}

bool RollingBoulderFamily::manager_allocation_authenticates(const entity::EntityManager& store,
                                                            const entity::Entity& entity) const {
  return rolling_boulder_manager_allocation_authenticates(store, entity.id);
}

bool RollingBoulderFamily::carries_state(const entity::Entity& entity) const { return entity.rolling_boulder.has_value(); }
std::uint32_t RollingBoulderFamily::state_bit() const { return entity::family_bit::BOULDER; }

FamilyTickResult RollingBoulderFamily::tick(entity::EntityManager& store, SpecializedActorTaskOwner&& owner,
                                            sched::FamilyTickContext& context) const {
  const auto* held = owner.get_if<RB_FAMILY>();
  const std::uint32_t id = owner.entity_id();
  // Checked before the boulder is touched, since the tick dereferences all three pointers. The
  // result carries no owner, so the boulder leaves the scheduler.
  if (held == nullptr || context.world_fx == nullptr || context.resource_cache == nullptr) {
    return sched::family_tick_result<RB_FAMILY>(std::nullopt, CommonFamilyOutcome::dropped(id));
  }
  RollingBoulderTick ticked =
      tick_rolling_boulder(store, *held, {*context.resource_cache, context.world_fx->random, context.frame_micros});
  // Read before the owner is moved out in the return below; a tick that gave back no owner counts
  // as not parked.
  const bool parked = ticked.owner && ticked.owner->parked;
  return sched::family_tick_result<RB_FAMILY>(std::move(ticked.owner), rb_common_outcome(id, ticked.outcome, parked));
}

bool RollingBoulderFamily::completed_boundary(const SpecializedActorTaskOwner& owner,
                                              const entity::EntityManager& store) const {
  const auto* held = owner.get_if<RB_FAMILY>();
  return held != nullptr && completed_mutation_boundary(*held, store);
}

const RollingBoulderFamily& shipped_rolling_boulder_family() {
  // Built on the first call, and every later call returns the same object.
  static const RollingBoulderFamily FAMILY_ENTRY;
  return FAMILY_ENTRY;
}

}  // namespace qel_game::rolling_boulder
