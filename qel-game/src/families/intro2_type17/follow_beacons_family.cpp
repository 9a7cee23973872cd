/*
 * Adapts a beacon follower's one-frame step to the interface the scheduler calls. The tick unwraps
 * the owner, gathers the frame's services, runs the step, and translates its outcome, successor
 * owner and any dying owner into a scheduler result. The boundary check is separate and only
 * reads: it tells whether owner and actor still agree between frames. The class declares no fields
 * of its own, so one shared instance can serve every follower.
 */
#include "qel_game/families/intro2_type17/follow_beacons_family.hpp"

#include <algorithm>
#include <optional>
#include <type_traits>
#include <variant>

#include "qel_game/families/intro2_type17/type17_follow_beacons_live.hpp"
#include "qel_game/families/intro2_type17/type17_follow_beacons_production.hpp"

namespace qel_game::intro2_type17 {

namespace {

namespace sched = specialized_actor_task_production;
namespace follow = type17_follow_beacons_production;
using sched::CommonFamilyOutcome;
using sched::FamilyTickResult;
using sched::SpecializedActorTaskFamily;
using sched::SpecializedActorTaskOwner;
constexpr SpecializedActorTaskFamily FOLLOW_FAMILY = SpecializedActorTaskFamily::Type17FollowBeacons;
constexpr std::uint32_t FOLLOWER_TYPE = 17;

// Both working phases count as an advance, so the scheduler does not see which one ran. A blocked
// step leaves the switch and carries its debug text as the reason.
CommonFamilyOutcome scheduler_outcome(const follow::Type17FollowBeaconsTickOutcome& o) {
  using Kind = follow::Type17FollowBeaconsTickOutcome::Kind;
  switch (o.kind) {
    case Kind::Acquiring:
    case Kind::Following:
      return CommonFamilyOutcome::advanced(o.entity_id);
    case Kind::Dropped:
      return CommonFamilyOutcome::dropped(o.entity_id);
    case Kind::Blocked:
      break;
  }
  return CommonFamilyOutcome::blocked(o.entity_id, follow::debug_text(o), false);
}

}  // namespace

SpecializedActorTaskFamily Type17FollowBeaconsFamily::family() const { return FOLLOW_FAMILY; }

FamilyTickResult Type17FollowBeaconsFamily::tick(entity::EntityManager& store, SpecializedActorTaskOwner&& owner,
                                                 sched::FamilyTickContext& context) const {
  const auto* held = owner.get_if<FOLLOW_FAMILY>();
  const std::uint32_t id = owner.entity_id();
  // Checked before anything dereferences the effects world. The result has no successor owner and
  // the step never runs, so the store is left as it was.
  if (held == nullptr || context.world_fx == nullptr) {
    return sched::family_tick_result<FOLLOW_FAMILY>(std::nullopt, CommonFamilyOutcome::dropped(id));
  }
  // The static contact needs the level's cache as the pass may change it.
  std::optional<type17_static_contact_live::Type17FollowContactWorld> contact;
  // Both services or no contact: with only one of them the optional stays empty and the step
  // receives a null contact.
  if (context.radar_cache != nullptr && context.static_damage != nullptr) {
    contact.emplace(type17_static_contact_live::Type17FollowContactWorld{.cache = *context.radar_cache,
                                                                         .static_damage = *context.static_damage,
                                                                         .fx = *context.world_fx,
                                                                         .presentation_time = context.tick});
  }
  // The contact lives on this stack frame, so the pointer handed over is good only during the
  // call.
  follow::Type17FollowBeaconsTick ticked = follow::tick_type17_follow_beacons_scheduler_owner(
      *held, store,
      {.fx = *context.world_fx,
       .terrain = context.terrain,
       .elapsed_micros = context.frame_micros,
       .contact = contact ? &*contact : nullptr});
  FamilyTickResult result = sched::family_tick_result<FOLLOW_FAMILY>(ticked.successor, scheduler_outcome(ticked.outcome));
  // A dying owner leaves through the requests, apart from the successor.
  if (ticked.dying) result.requests.type17_dying.emplace(*ticked.dying);
  return result;
}

bool Type17FollowBeaconsFamily::completed_boundary(const SpecializedActorTaskOwner& owner,
                                                   const entity::EntityManager& store) const {
  // At its boundary the owner still fits its actor and none of its tasks is
  // inside its callback.
  const auto* held = owner.get_if<FOLLOW_FAMILY>();
  const entity::Entity* e = store.find_entity(owner.entity_id());
  // The row is read by index, so the table needs at least 18 entries; with 17 the last index is 16
  // and the answer is false.
  if (held == nullptr || e == nullptr || store.type_metadata.size() <= FOLLOWER_TYPE) return false;
  const entity::EntityTypeRuntimeMetadata& row = store.type_metadata[FOLLOWER_TYPE];
  // Looks at every task wrapper the actor has, not just those named by the owner; one still in its
  // callback is enough to refuse.
  if (std::ranges::any_of(e->actor_tasks.wrappers(), [](const auto& w) { return w.second.flags.in_callback; })) {
    return false;
  }
  // The owner's form picks the validator, and whatever is not acquiring is checked as following.
  // Only success matters here; the validator's error is discarded.
  return std::visit(
      [&](const auto& form) {
        using Form = std::decay_t<decltype(form)>;
        if constexpr (std::is_same_v<Form, Type17FollowBeaconsAcquiringOwner>) {
          return type17_follow_beacons_live::validate_acquiring_owner(form, *e, row).has_value();
        } else {
          return type17_follow_beacons_live::validate_following_owner(form, *e, row).has_value();
        }
      },
      held->form);
}

const Type17FollowBeaconsFamily& shipped_type17_follow_beacons_family() {
  // Built on the first call and shared afterwards, so callers may keep the reference.
  static const Type17FollowBeaconsFamily FAMILY_ENTRY;
  return FAMILY_ENTRY;
}

}  // namespace qel_game::intro2_type17
