#include "qel_game/families/intro2_type10/guard.hpp"

#include "qel_game/families/common/guard_location_owner.hpp"
#include "qel_game/families/intro2_type10/identity.hpp"
#include "qel_game/families/intro2_type10/search.hpp"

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

Type10Step<bool> acquire(entity::EntityManager& manager, std::uint32_t id, world_fx::WorldFx& world) {
  using Kind = Intro2Type10Block::Kind;
  using Failed = guard_location_owner::native::NativeGuardAcquisitionError::Kind;
  // 1. A live guard in its acquiring graph.
  const entity::Entity* found = manager.find_entity(id);
  if (found == nullptr || !acquiring_graph_authenticates(*found)) {
    return std::unexpected(Intro2Type10Block::of(Kind::Graph));
  }
  // 2. The look-out over the actor's own search record.
  const Type10SearchRecord& record = found->type10_body->search;
  const guard_location_owner::native::GuardLookOut look_out{record.axis_flag != 0, record.range, record.filter};
  const auto acquired = guard_location_owner::native::tick_native_guard_acquisition_with(manager, id, look_out, world);
  if (!acquired) {
    switch (acquired.error().kind) {
      case Failed::CommonAxisUnresolved: return std::unexpected(Intro2Type10Block::runtime("Guard search axis"));
      case Failed::Selection: return std::unexpected(Intro2Type10Block::runtime("Guard candidate state"));
      case Failed::HandoffPublication:
        return std::unexpected(Intro2Type10Block::behavior("ADE0 task publication"));
      default: return std::unexpected(Intro2Type10Block::of(Kind::Graph));
    }
  }
  if (acquired->kind != guard_location_owner::native::NativeGuardAcquisition::Kind::Acquired) return false;
  // 3. The candidate taken, the pursuit must stand.
  const entity::Entity* pursuing = manager.find_entity(id);
  if (pursuing == nullptr || !search::pursuing_graph_authenticates(*pursuing)) {
    return std::unexpected(Intro2Type10Block::behavior("ADE0 task publication"));
  }
  return true;
}

}  // namespace qel_game::intro2_type10::guard
