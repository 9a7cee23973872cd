/*
 * Decides which contact hook a ground actor's current tasks call for: none, furniture, or a static
 * direction that carries a wander state. contact_task_hook reads the task family in three slots,
 * rejects a tertiary task that does not fit the other two, then walks a constant table keyed by
 * the style's frame address. A row answers only when its identity, both slot rules and its actor
 * condition agree. Nothing here changes the actor; a wander state leaves only as a copy. A
 * combination that no row describes comes back as a block, not as NoHook.
 */
#include <algorithm>
#include <array>
#include <concepts>
#include <initializer_list>
#include <type_traits>
#include <variant>

#include "qel_game/families/common/native_ground_actor/contact/contact.hpp"

namespace qel_game::native_ground_actor::contact {

namespace {

using ContactTaskFamily = actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_owner::ActorTaskSlot;

// A slot hook_condition_holds a task only when it is set, its wrapper is in the map and the
// task has not been retired.
const ActorTaskRuntime* contact_held_task(const entity::Entity& actor, ActorTaskSlot slot) {
  return actor.actor_tasks.state_in_slot(slot);
}

std::optional<ContactTaskFamily> contact_held_family(const entity::Entity& actor, ActorTaskSlot slot) {
  const ActorTaskRuntime* task = contact_held_task(actor, slot);
  if (task == nullptr) return std::nullopt;
  return task->family();
}

// The wander private state a task keeps, where its state carries one.
std::optional<wander_near_location::WanderNearPrivateState> held_wander_state(const ActorTaskRuntime& task) {
  std::optional<wander_near_location::WanderNearPrivateState> found;
  std::visit(
      [&](const auto& state) {
        // The two tests stay nested because the inner one names state.private_state, which would
        // not compile for a state without that member. A member of that name with another type is
        // passed over and leaves the result empty.
        if constexpr (requires { state.private_state; }) {
          if constexpr (std::same_as<std::remove_cvref_t<decltype(state.private_state)>,
                                     wander_near_location::WanderNearPrivateState>) {
            found = state.private_state;
          }
        }
      },
      task.storage());
  return found;
}

// Which slot contents a table row admits: none, any, or one of some families.
struct HookSlotRule {
  enum class Kind : std::uint8_t { None, Any, OneOf, NoneOr };
  Kind kind = Kind::None;
  std::array<ContactTaskFamily, 6> families{};
  // Only the first count entries of families are meaningful. The rest are value-initialised and
  // would otherwise match whichever family has the value 0.
  std::size_t count = 0;

  bool admits(std::optional<ContactTaskFamily> held) const {
    const auto listed = [&] {
      return held && std::find(families.begin(), families.begin() + count, *held) != families.begin() + count;
    };
    switch (kind) {
      case Kind::None:
        return !held;
      case Kind::Any:
        return true;
      case Kind::OneOf:
        return listed();
      case Kind::NoneOr:
        // With TrashFurniture listed, an empty slot and a TrashFurniture task pass, while a
        // ChaseTarget task does not.
        return !held || listed();
    }
    return false;
  }
};
constexpr HookSlotRule NO_TASK{};
constexpr HookSlotRule ANY_TASK{HookSlotRule::Kind::Any};
template <class... Families>
constexpr HookSlotRule task_of(Families... families) {
  // The count comes from the pack itself; a seventh family would not fit the array and fails to
  // compile.
  return {HookSlotRule::Kind::OneOf, {families...}, sizeof...(families)};
}

enum class HookAnswer : std::uint8_t { NoHook, Furniture, StaticDirection };

// The further condition of a row, on the actor.
enum class HookCondition : std::uint8_t {
  Always,
  BoulderOrStandingType,  // 0x4C7150
  Turret,                 // types 107 and 121
  Boulder,
  QuietFlyer,  // types 15, 87 and 108
  Type12Family,
  Wrecker,  // type 26, or the type-30, 18, 28 or 76 allocation
  Type29,   // the type-10 family's slot 6
  Type14,
  Dying,  // state bit 0x4000 assigned and set
};

// One line of the table. Up to three style addresses share it, and unused places stay 0, which is
// why the search must not look up identity 0.
struct HookRow {
  std::array<std::uint32_t, 3> identities{};
  HookSlotRule primary;
  HookSlotRule secondary;
  HookCondition condition;
  HookAnswer answer;
};

bool hook_type_in(std::uint32_t type, std::initializer_list<std::uint32_t> types) {
  return std::ranges::find(types, type) != types.end();
}

// Some conditions go by the actor's type number and others by the allocation checks of families.
// An actor of type 33 whose allocation passes as Type30 therefore satisfies Wrecker.
bool hook_condition_holds(const entity::Entity& actor, HookCondition condition, const StaticContactFamilies& families) {
  const std::uint32_t type = actor.entity_type;
  switch (condition) {
    case HookCondition::Always:
      return true;
    case HookCondition::BoulderOrStandingType:
      return families.rolling_boulder_allocation_authenticates(actor) ||
             hook_type_in(type, {2, 12, 13, 14, 32, 38, 39, 43, 119});
    case HookCondition::Turret:
      return type == 107 || type == 121;
    case HookCondition::Boulder:
      return families.rolling_boulder_allocation_authenticates(actor);
    case HookCondition::QuietFlyer:
      return hook_type_in(type, {15, 87, 108});
    case HookCondition::Type12Family:
      return families.ground_allocation_authenticates(GroundFamily::Type12, actor);
    case HookCondition::Wrecker:
      return type == 26 || families.ground_allocation_authenticates(GroundFamily::Type30, actor) ||
             families.ground_allocation_authenticates(GroundFamily::Type18, actor) ||
             families.ground_allocation_authenticates(GroundFamily::Type28, actor) ||
             families.ground_allocation_authenticates(GroundFamily::Type76, actor);
    // The record must be tested before its kind is read. The entity type number itself is not
    // compared here.
    case HookCondition::Type29:
      return families.type10_allocation_authenticates(actor) && actor.type10_family.has_value() &&
             actor.type10_family->kind == 6;
    case HookCondition::Type14:
      return type == 14;
    case HookCondition::Dying: {
      constexpr std::uint32_t DYING = 0x4000;
      // A set bit outside known_mask counts as unassigned, so value 0x4000 with mask 0 does not
      // pass.
      return (actor.state_flags.known_mask & DYING) != 0 && (actor.state_flags.value & DYING) != 0;
    }
  }
  return false;
}

// The first matching row gives the answer; an identity 0 is no identity.
const auto& hook_rows() {
  using enum ContactTaskFamily;
  using enum HookCondition;
  // Static storage lets the function return a reference, and the array type keeps its length for
  // the range loop. 0x4C7198 has two rows with disjoint primary rules: an empty slot or
  // TrashFurniture gives NoHook, ChaseTarget gives StaticDirection, and RunAway fits neither and
  // ends as a block. Each StaticDirection row must demand a held primary, because
  // contact_task_hook dereferences that task.
  static constexpr HookRow table[] = {
      {{0x4C7150}, NO_TASK, NO_TASK, BoulderOrStandingType, HookAnswer::NoHook},
      {{0x4C7198}, {HookSlotRule::Kind::NoneOr, {TrashFurniture}, 1}, ANY_TASK, Always, HookAnswer::NoHook},
      {{0x4C7198},
       task_of(OrdinaryType9Wander, CapturePeoplePursuit, ChaseTarget, FollowBeaconsFollowing, SharedRetarget,
               DefecateMorbexWander),
       ANY_TASK,
       Always,
       HookAnswer::StaticDirection},
      {{0x4C71E0}, NO_TASK, NO_TASK, Turret, HookAnswer::NoHook},
      {{0x4C73D8}, NO_TASK, NO_TASK, Boulder, HookAnswer::NoHook},
      {{0x4C7420}, NO_TASK, NO_TASK, QuietFlyer, HookAnswer::NoHook},
      {{0x4C74F8}, NO_TASK, NO_TASK, Always, HookAnswer::NoHook},
      {{0x4C7618}, task_of(SharedRetarget), task_of(TargetAcquisition), Always, HookAnswer::StaticDirection},
      {{0x4C7660}, task_of(RunAway), NO_TASK, Always, HookAnswer::StaticDirection},
      {{0x4C76F0}, task_of(TrashFurniture), NO_TASK, Type12Family, HookAnswer::Furniture},
      {{0x4C7738}, task_of(TrashFurniture), NO_TASK, Wrecker, HookAnswer::Furniture},
      {{0x4C78A0}, task_of(BoulderRolling), NO_TASK, Boulder, HookAnswer::NoHook},
      {{0x4C78E8}, task_of(BoulderResting), NO_TASK, Boulder, HookAnswer::NoHook},
      {{0x4C7930, 0x4C7978, 0x4C8158}, task_of(SharedRetarget), NO_TASK, Always, HookAnswer::StaticDirection},
      {{0x4C79C0}, task_of(OrdinaryType9Wander), NO_TASK, Always, HookAnswer::StaticDirection},
      {{0x4C7A50, 0x4C7AE0, 0x4C7FF0},
       task_of(SharedRetarget),
       task_of(TargetAcquisition),
       Always,
       HookAnswer::StaticDirection},
      {{0x4C7A98, 0x4C7C00}, task_of(ChaseTarget), NO_TASK, Always, HookAnswer::StaticDirection},
      {{0x4C7B28}, task_of(SharedRetarget), task_of(FollowBeaconAcquisition), Always, HookAnswer::StaticDirection},
      {{0x4C7B70}, task_of(FollowBeaconsFollowing), NO_TASK, Always, HookAnswer::StaticDirection},
      {{0x4C7BB8},
       task_of(OrdinaryType9Wander),
       task_of(GuardLocationAcquisition),
       Always,
       HookAnswer::StaticDirection},
      {{0x4C7C48}, task_of(SharedRetarget), task_of(GuardLocationAcquisition), Type29, HookAnswer::StaticDirection},
      {{0x4C7C90}, task_of(MobbingApproach), NO_TASK, Always, HookAnswer::StaticDirection},
      {{0x4C7CD8}, task_of(MobbingDive), NO_TASK, Always, HookAnswer::NoHook},
      {{0x4C7DF8}, task_of(SharedRetarget), task_of(GuardLocationAcquisition), Type14, HookAnswer::StaticDirection},
      {{0x4C7E40}, task_of(FishTargetRoute), NO_TASK, Type14, HookAnswer::StaticDirection},
      {{0x4C7E88}, task_of(DefecateMorbexWander), NO_TASK, Always, HookAnswer::StaticDirection},
      {{0x4C7ED0}, task_of(CommonDying), NO_TASK, Dying, HookAnswer::NoHook},
      {{0x4C8038, 0x4C8080}, task_of(CapturePeoplePursuit), NO_TASK, Always, HookAnswer::StaticDirection},
      {{0x4C80C8}, task_of(SharedRetarget), task_of(CaptureBeaconAcquisition), Always, HookAnswer::StaticDirection},
      {{0x4C8110}, task_of(CapturePeopleFollowing), NO_TASK, Always, HookAnswer::StaticDirection},
      {{0x4C8230}, NO_TASK, NO_TASK, Turret, HookAnswer::NoHook},
  };
  return table;
}

// The tertiary task is allowed only beside the primary and secondary ones it goes with.
bool contact_tertiary_allowed(std::optional<ContactTaskFamily> tertiary, std::optional<ContactTaskFamily> primary,
                              std::optional<ContactTaskFamily> secondary) {
  if (!tertiary) return true;
  // An empty optional never equals a family, so AimAndFire beside an empty primary is refused. The
  // secondary slot matters only for Intro2GunTurret, which needs both other slots empty.
  switch (*tertiary) {
    case ContactTaskFamily::AimAndFire:
      return primary == ContactTaskFamily::ChaseTarget;
    case ContactTaskFamily::DefecateMorbexTerrain:
      return primary == ContactTaskFamily::DefecateMorbexWander;
    case ContactTaskFamily::Intro2GunTurret:
      return !primary && !secondary;
    default:
      return false;
  }
}

}  // namespace

// Checks run in a fixed order: context, tertiary fit, then the table. An actor without a context
// is reported with the style block whatever its slots hold.
std::expected<ContactTaskHook, NativeGroundContactBlock> contact_task_hook(const entity::Entity& actor,
                                                                           const StaticContactFamilies& families) {
  const entity_behavior::BehaviorContextRuntime* context = behavior_context_of(actor);
  if (context == nullptr) return std::unexpected(NativeGroundContactBlock::runtime(CURRENT_STYLE));
  const std::optional<ContactTaskFamily> primary = contact_held_family(actor, ActorTaskSlot::Primary);
  const std::optional<ContactTaskFamily> secondary = contact_held_family(actor, ActorTaskSlot::Secondary);
  const std::optional<ContactTaskFamily> tertiary = contact_held_family(actor, ActorTaskSlot::Tertiary);
  if (!contact_tertiary_allowed(tertiary, primary, secondary)) {
    return std::unexpected(NativeGroundContactBlock::runtime(CONTACT_TASK_GRAPH));
  }
  const std::uint32_t identity = frame_address_of(*context);
  for (const HookRow& row : hook_rows()) {
    // Identity 0 would match the zero padding of rows with fewer than three addresses, so it is
    // skipped on each row and falls through to the block at the end.
    if (identity == 0 || std::ranges::find(row.identities, identity) == row.identities.end()) continue;
    if (!row.primary.admits(primary) || !row.secondary.admits(secondary)) continue;
    // Asked last, so families is consulted only for a row whose address and slots already fit. A
    // refusal moves on to the next row and does not end the search.
    if (!hook_condition_holds(actor, row.condition, families)) continue;
    switch (row.answer) {
      case HookAnswer::NoHook:
        return task_hook::NoHook{};
      case HookAnswer::Furniture:
        return task_hook::Furniture{};
      case HookAnswer::StaticDirection:
        break;
    }
    // The ordinary type-9 wander and the mobbing approach keep no wander
    // state of their own: their turn starts from a fresh one.
    const std::optional<wander_near_location::WanderNearPrivateState> state =
        held_wander_state(*contact_held_task(actor, ActorTaskSlot::Primary));
    // held_wander_state returns a copy, so the hook does not point into the primary task.
    return task_hook::StaticDirection{state.value_or(wander_near_location::WanderNearPrivateState{})};
  }
  // Reached when no row fits. The text is the same as for a misplaced tertiary task, so a caller
  // cannot tell the two apart by it.
  return std::unexpected(NativeGroundContactBlock::runtime(CONTACT_TASK_GRAPH));
}

}  // namespace qel_game::native_ground_actor::contact
