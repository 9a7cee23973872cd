#include "qel_game/families/intro2_type17/contact.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "qel_game/families/common/native_ground_actor/profiles.hpp"

namespace qel_game::intro2_type17::contact {

namespace {

using F = actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;

// A style that is the tag-2 fallback reads as this identity, which no row names.
constexpr std::uint32_t FALLBACK_IDENTITY = 0x4C74F8;

struct HookRow {
  std::uint32_t identity;
  F primary;
  std::optional<F> secondary;  // none: the slot is empty
  Type17ContactTaskHook::Kind kind;
};

constexpr auto P = Type17ContactTaskHook::Kind::PrimaryState;
constexpr std::array<HookRow, 11> ROWS = {{
    {0x4C7B28, F::SharedRetarget, F::FollowBeaconAcquisition, P},
    {0x4C7618, F::SharedRetarget, F::TargetAcquisition, P},
    {0x4C7FF0, F::SharedRetarget, F::TargetAcquisition, P},
    {0x4C80C8, F::SharedRetarget, F::CaptureBeaconAcquisition, P},
    {0x4C8158, F::SharedRetarget, std::nullopt, P},
    {0x4C7B70, F::FollowBeaconsFollowing, std::nullopt, P},
    {0x4C8110, F::CapturePeopleFollowing, std::nullopt, P},
    {0x4C8038, F::CapturePeoplePursuit, std::nullopt, P},
    {0x4C8080, F::CapturePeoplePursuit, std::nullopt, P},
    {0x4C7660, F::RunAway, std::nullopt, P},
    {0x4C7ED0, F::CommonDying, std::nullopt, Type17ContactTaskHook::Kind::NoTaskRewrite},
}};

const HookRow* row_of(std::uint32_t identity) {
  const auto* row = std::ranges::find(ROWS, identity, &HookRow::identity);
  return row != ROWS.end() ? row : nullptr;
}

std::optional<F> family_in(const entity::Entity& actor, ActorTaskSlot slot) {
  const actor_task_dispatcher::ActorTaskRuntime* task = actor.actor_tasks.state_in_slot(slot);
  if (task == nullptr) return std::nullopt;
  return task->family();
}

}  // namespace

bool type17_contact_style_supported(std::uint32_t identity) { return row_of(identity) != nullptr; }

std::expected<Type17ContactTaskHook, Type17ContactTaskHookRefusal> contact_task_hook(const entity::Entity& actor) {
  const entity_behavior::BehaviorContextRuntime* context = native_ground_actor::behavior_context_of(actor);
  if (context == nullptr) return std::unexpected(Type17ContactTaskHookRefusal{"current style"});
  const entity_behavior::BehaviorStyle* style = context->active_style.audited();
  const std::uint32_t identity = style != nullptr ? style->frame_address : FALLBACK_IDENTITY;
  const HookRow* row = row_of(identity);
  const Type17ContactTaskHookRefusal graph{"contact task graph"};
  if (row == nullptr) return std::unexpected(graph);
  if (family_in(actor, ActorTaskSlot::Primary) != row->primary ||
      family_in(actor, ActorTaskSlot::Secondary) != row->secondary ||
      family_in(actor, ActorTaskSlot::Tertiary).has_value()) {
    return std::unexpected(graph);
  }
  Type17ContactTaskHook hook{.kind = row->kind};
  if (row->kind == P) hook.primary = actor.actor_tasks.state_in_slot(ActorTaskSlot::Primary);
  return hook;
}

}  // namespace qel_game::intro2_type17::contact
