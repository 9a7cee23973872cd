/*
 * Runs one frame of a dying type-17 actor and turns the result into an outcome the scheduler
 * understands. The tick reads the owner it is handed, runs the dying frame on the entity store,
 * and returns a copy of that owner while the actor is to be ticked again. The entry has no fields
 * of its own, so one shared instance is enough.
 */
#include "qel_game/families/intro2_type17/dying_family.hpp"

namespace qel_game::intro2_type17 {

namespace {

namespace sched = specialized_actor_task_production;
namespace dying = type17_common_dying_production;
using sched::CommonFamilyOutcome;
using sched::FamilyTickResult;
using sched::SpecializedActorTaskFamily;
using sched::SpecializedActorTaskOwner;
constexpr SpecializedActorTaskFamily DYING_FAMILY = SpecializedActorTaskFamily::Type17CommonDying;

}  // namespace

CommonFamilyOutcome dying_scheduler_outcome(const dying::Type17CommonDyingTick& t) {
  using Kind = dying::Type17CommonDyingTick::Kind;
  switch (t.kind) {
    case Kind::Continue:
    case Kind::TransitionSuppressed:
      return CommonFamilyOutcome::advanced(t.entity_id);
    case Kind::DeferredDestroyStaged:
    case Kind::Dropped:
      return CommonFamilyOutcome::dropped(t.entity_id);
    case Kind::Blocked:
      break;
  }
  // A blocked tick leaves the switch to get here, so the reason text is built only for that kind.
  return CommonFamilyOutcome::blocked(t.entity_id, dying::debug_text(t), false);
}

SpecializedActorTaskFamily Type17CommonDyingFamily::family() const { return DYING_FAMILY; }

FamilyTickResult Type17CommonDyingFamily::tick(entity::EntityManager& store, SpecializedActorTaskOwner&& owner,
                                               sched::FamilyTickContext& context) const {
  const auto* held = owner.get_if<DYING_FAMILY>();
  const std::uint32_t id = owner.entity_id();
  // An owner of another family ends here as dropped, before the store is touched.
  if (held == nullptr) return sched::family_tick_result<DYING_FAMILY>(std::nullopt, CommonFamilyOutcome::dropped(id));
  // A missing sea level counts as 0; a raw level of 3 becomes 768.
  const dying::Type17DyingWorld world{.sea_level_word = std::int32_t{context.sea_level_raw.value_or(0)} * 256,
                                      .terrain = context.terrain,
                                      .fx = context.world_fx};
  const dying::Type17CommonDyingTick ticked =
      dying::tick_type17_common_dying_owner(*held, store, world, context.frame_micros);
  using Kind = dying::Type17CommonDyingTick::Kind;
  // A blocked frame keeps its owner; a staged or dropped one ends it.
  const bool keep =
      ticked.kind == Kind::Continue || ticked.kind == Kind::TransitionSuppressed || ticked.kind == Kind::Blocked;
  // The two kinds that leave this empty are the two reported as dropped, so owner and outcome
  // agree; change both together.
  std::optional<Type17CommonDyingOwner> kept;
  if (keep) kept = *held;
  return sched::family_tick_result<DYING_FAMILY>(std::move(kept), dying_scheduler_outcome(ticked));
}

bool Type17CommonDyingFamily::completed_boundary(const SpecializedActorTaskOwner&, const entity::EntityManager&) const {
  // No owner of this family reports a completed boundary, whatever its state.
  return false;
}

const Type17CommonDyingFamily& shipped_type17_common_dying_family() {
  static const Type17CommonDyingFamily FAMILY_ENTRY;
  return FAMILY_ENTRY;
}

}  // namespace qel_game::intro2_type17
