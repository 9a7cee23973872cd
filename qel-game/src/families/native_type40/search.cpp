/*
 * Decides whether the tasks in a type-40 actor's slots form the graph that its behaviour's active
 * style calls for. The context is fetched first, because its frame address selects the check and
 * its target feeds the capture one. A missing context or an address outside the four listed is
 * refused.
 */
#include "qel_game/families/native_type40/search.hpp"

#include "qel_game/families/common/native_ground_actor/search.hpp"
#include "qel_game/families/common/intro2_capture_pursuit.hpp"
#include "qel_game/families/native_type40/profile.hpp"

namespace qel_game::native_type40::search {

namespace {

namespace gfc = ground_family_checks;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;

// The pursuit must stand alone in the Primary slot. A task of whatever kind in the Secondary or
// Tertiary slot refuses the actor before the target is compared.
bool type40_capture_pursuit_holds(const entity::Entity& e, const entity_behavior::BehaviorContextRuntime& context) {
  const actor_task_dispatcher::ActorTaskRuntime* primary = e.actor_task_state(ActorTaskSlot::Primary);
  const auto* pursuit = primary != nullptr ? primary->get_if<ActorTaskRuntimeFamily::CapturePeoplePursuit>() : nullptr;
  if (pursuit == nullptr || gfc::task_kind(e, ActorTaskSlot::Secondary) || gfc::task_kind(e, ActorTaskSlot::Tertiary)) {
    return false;
  }
  const auto* target = context.target_handle_at_0x08.known_value();
  if (target == nullptr) return false;
  // A known context that names no target reads as handle 0, so the pursuit must then track 0 too.
  // A target that is not known was refused above.
  const std::uint32_t expected = target->value_or(0);
  return pursuit->private_state.tracked_entity_handle == expected &&
         pursuit->lifetime == SharedTargetRouteLifetime::fixed(intro2_capture_pursuit::CAPTURE_PURSUIT_LIFETIME_MS);
}

}  // namespace

bool pursuing_graph_authenticates(const entity::Entity& e) {
  return native_ground_actor::search::pursuing_graph_authenticates<Type40Profile>(e);
}

bool graph_authenticates(const entity::Entity& e) {
  const entity_behavior::BehaviorContextRuntime* context = gfc::context_carrying_nothing(e);
  if (context == nullptr) return false;
  switch (native_ground_actor::frame_address_of(*context)) {
    case ACQUIRING_STYLE:
    case CAPTURE_ACQUIRING_STYLE:
      return gfc::slots_are(e, ActorTaskRuntimeFamily::SharedRetarget, ActorTaskRuntimeFamily::TargetAcquisition,
                            std::nullopt);
    case PURSUING_STYLE:
      return pursuing_graph_authenticates(e);
    case CAPTURE_PURSUIT_STYLE:
      return type40_capture_pursuit_holds(e, *context);
    default:
      return false;
  }
}

}  // namespace qel_game::native_type40::search
