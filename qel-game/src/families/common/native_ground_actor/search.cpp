#include "qel_game/families/common/native_ground_actor/search.hpp"

namespace qel_game::native_ground_actor::search {

bool pursuing_graph_holds(const entity::Entity& actor) {
  using F = actor_task_dispatcher::ActorTaskRuntimeFamily;
  using actor_task_owner::ActorTaskSlot;
  const entity_behavior::BehaviorContextRuntime* context = behavior_context_of(actor);
  if (context == nullptr) return false;
  const std::uint32_t address = frame_address_of(*context);
  if (address != GUARD_PURSUIT_FRAME_ADDRESS && address != SEARCH_PURSUIT_FRAME_ADDRESS) return false;
  const auto* handle = context->target_handle_at_0x08.known_value();
  if (handle == nullptr || !handle->has_value()) return false;
  const std::uint32_t target = **handle;

  // The chase is looked at whatever its wrapper's flags say.
  const auto primary = actor.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  if (!primary) return false;
  const auto* chase_wrapper = actor.actor_tasks.wrappers().find(*primary);
  if (chase_wrapper == nullptr || !chase_wrapper->state) return false;
  const auto* chase = chase_wrapper->state->get_if<F::ChaseTarget>();
  if (chase == nullptr || chase->private_state.tracked_entity_handle != target) return false;

  const auto* tertiary = actor.actor_task_state(ActorTaskSlot::Tertiary);
  const auto* aim = tertiary != nullptr ? tertiary->get_if<F::AimAndFire>() : nullptr;
  if (aim == nullptr || aim->private_state.mover_prefix.tracked_entity_handle != target) return false;
  return actor.actor_task_state(ActorTaskSlot::Secondary) == nullptr;
}

}  // namespace qel_game::native_ground_actor::search
