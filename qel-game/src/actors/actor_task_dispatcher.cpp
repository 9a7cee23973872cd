/*
 * Finds a task by identity among an owner's wrappers and copies out its Aim And Fire private
 * state, or stops fatally.
 */
#include "qel_game/actors/actor_task_dispatcher.hpp"

#include "qel_core/fatal.hpp"

namespace qel_game::actor_task_dispatcher {

AimAndFirePrivateState aim_and_fire_private_state(
    const actor_task_owner::ActorTaskWrapperMap<ActorTaskRuntime>& wrappers, actor_task_owner::ActorTaskId id) {
  const auto* wrapper = wrappers.find(id);
  // Null stands for three cases: no wrapper, a wrapper whose state is gone, or another family.
  const AimAndFireTaskState* task =
      wrapper != nullptr && wrapper->state ? wrapper->state->get_if<ActorTaskRuntimeFamily::AimAndFire>() : nullptr;
  if (task == nullptr) qel_core::fatal_stop("Aim-and-Fire visit changed family without wrapper replacement");
  return task->private_state;
}

}  // namespace qel_game::actor_task_dispatcher
