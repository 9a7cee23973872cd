#include "qel_game/families/native_type40/search.hpp"

#include "qel_game/families/common/native_ground_actor/search.hpp"
#include "qel_game/families/common/intro2_capture_pursuit.hpp"
#include "qel_game/families/native_type40/profile.hpp"

namespace qel_game::native_type40::search {

namespace {

using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;

// The family of the task a slot holds (a slot whose task is gone holds none).
std::optional<ActorTaskRuntimeFamily> type40_held(const entity::Entity& e, ActorTaskSlot slot) {
  const actor_task_dispatcher::ActorTaskRuntime* task = e.actor_task_state(slot);
  if (task == nullptr) return std::nullopt;
  return task->family();
}

bool type40_capture_pursuit_holds(const entity::Entity& e, const entity_behavior::BehaviorContextRuntime& context) {
  const actor_task_dispatcher::ActorTaskRuntime* primary = e.actor_task_state(ActorTaskSlot::Primary);
  const auto* pursuit = primary != nullptr ? primary->get_if<ActorTaskRuntimeFamily::CapturePeoplePursuit>() : nullptr;
  if (pursuit == nullptr || type40_held(e, ActorTaskSlot::Secondary) || type40_held(e, ActorTaskSlot::Tertiary)) return false;
  const auto* target = context.target_handle_at_0x08.known_value();
  if (target == nullptr) return false;
  const std::uint32_t expected = target->value_or(0);
  return pursuit->private_state.tracked_entity_handle == expected &&
         pursuit->lifetime.fixed_milliseconds == intro2_capture_pursuit::CAPTURE_PURSUIT_LIFETIME_MS;
}

}  // namespace

bool pursuing_graph_authenticates(const entity::Entity& e) {
  return native_ground_actor::search::pursuing_graph_authenticates<Type40Profile>(e);
}

bool graph_authenticates(const entity::Entity& e) {
  const entity_behavior::BehaviorContextRuntime* context = native_ground_actor::behavior_context_of(e);
  if (context == nullptr) return false;
  const auto* attachments = e.sub_j_runtime.known_value();
  if (attachments == nullptr || attachments->has_value()) return false;
  switch (native_ground_actor::frame_address_of(*context)) {
    case ACQUIRING_STYLE:
    case CAPTURE_ACQUIRING_STYLE:
      return type40_held(e, ActorTaskSlot::Primary) == ActorTaskRuntimeFamily::SharedRetarget &&
             type40_held(e, ActorTaskSlot::Secondary) == ActorTaskRuntimeFamily::TargetAcquisition &&
             !type40_held(e, ActorTaskSlot::Tertiary);
    case PURSUING_STYLE:
      return pursuing_graph_authenticates(e);
    case CAPTURE_PURSUIT_STYLE:
      return type40_capture_pursuit_holds(e, *context);
    default:
      return false;
  }
}

}  // namespace qel_game::native_type40::search
