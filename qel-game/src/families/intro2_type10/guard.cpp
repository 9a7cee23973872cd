#include "qel_game/families/intro2_type10/guard.hpp"

#include "qel_game/families/intro2_type10/identity.hpp"

namespace qel_game::intro2_type10::guard {

namespace {

using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;

// The slot names a task in the map whose state is of `family`.
bool g10_holds(const entity::Entity& e, ActorTaskSlot slot, ActorTaskRuntimeFamily family) {
  const auto id = e.actor_tasks.task_in_slot(slot);
  const auto* wrapper = id ? e.actor_tasks.wrappers().find(*id) : nullptr;
  return wrapper != nullptr && wrapper->state && wrapper->state->family() == family;
}

// Empty, naming a task the map does not hold, or a task without its state.
bool g10_vacant(const entity::Entity& e, ActorTaskSlot slot) {
  const auto id = e.actor_tasks.task_in_slot(slot);
  const auto* wrapper = id ? e.actor_tasks.wrappers().find(*id) : nullptr;
  return wrapper == nullptr || !wrapper->state;
}

}  // namespace

bool acquiring_graph_authenticates(const entity::Entity& e) {
  // 1. and 2. A live family actor guarding its place, in the watching style.
  const AuthenticatedBehavior behavior = authenticated_behavior(e);
  if (behavior.context == nullptr || behavior.style_frame != WATCHING_STYLE) return false;
  const entity_behavior::BehaviorContextRuntime& context = *behavior.context;
  const entity_behavior::BehaviorProgram* guarding = entity_behavior::behavior_program(GUARD_CLASS);
  const entity_behavior::BehaviorProgram* program = context.descriptor.program();
  if (guarding == nullptr || program == nullptr ||
      !(program == guarding || *program == *guarding) || context.style_table_index_raw_at_0x10 != 0) {
    return false;
  }
  // 3. and 4. The wander and the acquisition, nothing aimed.
  return g10_holds(e, ActorTaskSlot::Primary, ActorTaskRuntimeFamily::OrdinaryType9Wander) &&
         g10_holds(e, ActorTaskSlot::Secondary, ActorTaskRuntimeFamily::GuardLocationAcquisition) &&
         g10_vacant(e, ActorTaskSlot::Tertiary);
}

}  // namespace qel_game::intro2_type10::guard
