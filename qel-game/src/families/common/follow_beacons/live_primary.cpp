/*
 * Supplies the lookups and the per-frame verdict for an actor that is following a beacon. The
 * beacon is copied into a snapshot, and decide_following weighs that copy against the actor to
 * continue, request a transition with a reason, or report state that is not known well enough.
 */
#include "qel_game/families/common/follow_beacons/live_primary.hpp"

#include "qel_game/actors/wrapped_axis_range.hpp"

namespace qel_game::follow_beacons::live_primary::detail {

entity::Entity* following_actor(std::span<entity::Entity> entities, std::uint32_t id) {
  for (entity::Entity& e : entities) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

// Both the style and the Primary task must say following; an unknown or absent context answers
// false.
bool following_scheduled(const entity::Entity& actor) {
  using actor_task_dispatcher::ActorTaskRuntimeFamily;
  const auto* context = actor.behavior_context.known_value();
  if (context == nullptr || !*context) return false;
  const auto* style = (*context)->active_style.audited();
  if (style == nullptr || style->frame_address != FOLLOW_BEACONS_FOLLOWING_STYLE) return false;
  const auto* primary = actor.actor_tasks.state_in_slot(actor_task_owner::ActorTaskSlot::Primary);
  return primary != nullptr && primary->family() == ActorTaskRuntimeFamily::FollowBeaconsFollowing;
}

FollowBeaconSnapshot beacon_snapshot(std::span<const entity::Entity> entities, std::uint32_t beacon_id) {
  for (const entity::Entity& e : entities) {
    // A dead entity with the same id is passed over and the search goes on, so a live one later in
    // the table is still found.
    if (e.id != beacon_id || e.live != 1) continue;
    const std::uint64_t p = e.position_raw();
    const std::uint64_t v = e.velocity_raw();
    // The packed lanes are split into the first two axes and the third: 0x000300020001 becomes
    // 0x00020001 and 0x0003.
    return FollowBeaconSnapshot{true,
                                e.state_flags,
                                static_cast<std::uint32_t>(p),
                                static_cast<std::uint16_t>(p >> 32),
                                static_cast<std::uint32_t>(v),
                                static_cast<std::uint16_t>(v >> 32),
                                p};
  }
  return {};
}

FollowingVerdict decide_following(const entity::Entity& actor, const FollowBeaconSnapshot& beacon,
                                  bool propulsion_applied, task_callback::ActorTaskLifetimeStatus status) {
  using Reason = FollowBeaconsFollowingTransitionReason;
  using D = FollowingDecision;
  // The order of the tests sets which reason is reported when several apply.
  if (!propulsion_applied) return {D::Request, Reason::MoverZero};
  if (!beacon.found) return {D::Request, Reason::InvalidTarget};
  const RetailStateWord w = beacon.state_word;
  if ((w.known_mask & BEACON_DYING_BIT) == 0) return {D::TargetStateUnresolved};
  if ((w.value & BEACON_DYING_BIT) != 0) return {D::Request, Reason::InvalidTarget};
  if (w.value == 0) {
    // A zero word is conclusive just when all 32 bits are known; one unknown bit might be set, so
    // the state is unresolved.
    if (w.known_mask == 0xFFFFFFFFu) return {D::Request, Reason::InvalidTarget};
    return {D::TargetStateUnresolved};
  }
  const auto* axis = actor.actor_common_axis.known_value();
  if (axis == nullptr) return {D::CommonAxisUnresolved};
  const auto limit = static_cast<std::uint32_t>(axis->strict_axis_limit_raw);
  if (!wrapped_axis_range::within_wrapped_axis_range(limit, beacon.position_raw, actor.position_raw())) {
    return {D::Request, Reason::RouteRejected};
  }
  // Tested last, so a beacon out of range on the expiry frame reports RouteRejected.
  if (status == task_callback::ActorTaskLifetimeStatus::OwnerTransitionDue) return {D::Request, Reason::LifetimeExpired};
  return {D::Continue};
}

}  // namespace qel_game::follow_beacons::live_primary::detail
