/*
 * Walks the slots in visit order, reading the owner without changing it, and returns the first
 * task whose family dispatched_phase maps to no phase. An owner with no wrappers gives an empty
 * result before any slot is read.
 */
#include "qel_game/families/common/actor_task_dispatcher/entry.hpp"

namespace qel_game::actor_task_dispatcher {

std::optional<RefusedActorTaskVisit> refused_actor_task_visit(const ActorTasks& owner, ActorTaskSlot start) {
  if (owner.wrappers().empty()) return std::nullopt;
  for (const ActorTaskSlot slot : visit_order(start)) {
    const std::optional<ActorTaskId> id = owner.task_in_slot(slot);
    if (!id) continue;
    const auto* wrapper = owner.wrappers().find(*id);
    if (wrapper == nullptr || !wrapper->state) continue;
    const ActorTaskRuntimeFamily family = wrapper->state->family();
    if (!dispatched_phase(family)) return RefusedActorTaskVisit{{slot, *id}, family};
  }
  return std::nullopt;
}

}  // namespace qel_game::actor_task_dispatcher
