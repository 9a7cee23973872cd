/*
 * Adapts the portable radar's own adoption, tick and boundary check to the type-erased owner the
 * scheduler keeps for its families. On the way in, a generic owner is unwrapped to the radar's; on
 * the way out, the new owner is wrapped again and the radar's tick outcome is translated to the
 * common one. The entry holds no state of its own, so a single shared instance serves all radars.
 */
#include "qel_game/families/portable_radar/family.hpp"

#include "qel_game/families/portable_radar/actor.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::portable_radar {

namespace {

namespace sched = specialized_actor_task_production;
using sched::CommonFamilyOutcome;
using sched::FamilyTickResult;
using sched::SpecializedActorTaskFamily;
using sched::SpecializedActorTaskOwner;
constexpr SpecializedActorTaskFamily PR_FAMILY = SpecializedActorTaskFamily::PortableRadar;

// A blocked tick keeps its error as text together with whether a prefix is held. A mismatched
// owner counts as dropped, and whatever is not tested for here falls through to waiting, so a new
// outcome needs its own branch.
CommonFamilyOutcome pr_common_outcome(std::uint32_t id, const PortableRadarTickOutcome& outcome) {
  if (const auto* blocked = std::get_if<tick_outcome::Blocked>(&outcome)) {
    return CommonFamilyOutcome::blocked(id, debug_text(blocked->error), blocked->prefix_held);
  }
  if (std::holds_alternative<tick_outcome::Advanced>(outcome)) return CommonFamilyOutcome::advanced(id);
  if (std::holds_alternative<tick_outcome::OwnerMismatch>(outcome)) return CommonFamilyOutcome::dropped(id);
  return CommonFamilyOutcome::waiting(id);
}

}  // namespace

SpecializedActorTaskFamily PortableRadarFamily::family() const { return PR_FAMILY; }

std::optional<SpecializedActorTaskOwner> PortableRadarFamily::adopt(const entity::EntityManager& store,
                                                                    const entity::Entity& entity) const {
  auto owner = portable_radar::adopt(store, entity.id);
  // The reason for a failed adoption is discarded; the caller learns only that this entity gives
  // no owner.
  if (!owner) return std::nullopt;
  return sched::held_owner<PR_FAMILY>(std::optional<PortableRadarOwner>(std::move(*owner)));
}

bool PortableRadarFamily::manager_allocation_authenticates(const entity::EntityManager& store,
                                                           const entity::Entity& entity) const {
  return portable_radar::manager_allocation_authenticates(store, entity.id);
}

// Tests only that the radar state is present, not that it is valid, so it can be true for an
// entity that adoption refuses.
bool PortableRadarFamily::carries_state(const entity::Entity& entity) const { return entity.portable_radar.has_value(); }

FamilyTickResult PortableRadarFamily::tick(entity::EntityManager& store, SpecializedActorTaskOwner&& owner,
                                           sched::FamilyTickContext& context) const {
  const auto* held = owner.get_if<PR_FAMILY>();
  const std::uint32_t id = owner.entity_id();
  // The radar's tick needs both the effects and the radar cache. If either is missing, or the
  // owner belongs to another family, nothing is ticked and no owner is returned, which drops the
  // radar.
  if (held == nullptr || context.world_fx == nullptr || context.radar_cache == nullptr) {
    return sched::family_tick_result<PR_FAMILY>(std::nullopt, CommonFamilyOutcome::dropped(id));
  }
  // The held pointer looks into the owner passed in, which is therefore not moved from before this
  // call.
  PortableRadarTick ticked =
      tick_portable_radar_owner(store, *held, {*context.radar_cache, *context.world_fx, context.frame_micros});
  return sched::family_tick_result<PR_FAMILY>(std::move(ticked.owner), pr_common_outcome(id, ticked.outcome));
}

bool PortableRadarFamily::completed_boundary(const SpecializedActorTaskOwner& owner,
                                             const entity::EntityManager& store) const {
  const auto* held = owner.get_if<PR_FAMILY>();
  // An owner of another family is never at a boundary, and the null test must come first.
  return held != nullptr && completed_mutation_boundary(*held, store);
}

const PortableRadarFamily& shipped_portable_radar_family() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // and is the same each time.
  static const PortableRadarFamily FAMILY_ENTRY;
  return FAMILY_ENTRY;
}

}  // namespace qel_game::portable_radar
