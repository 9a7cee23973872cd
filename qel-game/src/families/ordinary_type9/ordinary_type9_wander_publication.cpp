#include "qel_game/families/ordinary_type9/ordinary_type9_wander_publication.hpp"

namespace qel_game::ordinary_type9_wander_production {

bool OrdinaryType9InitializerFallbackPublication::authenticates(const entity::Entity& person) const {
  if (person.id != entity_id || person.live != 1) return false;
  const auto* c = person.behavior_context.known_value();
  const auto* recorded = context.known_value();
  if (c == nullptr || !*c || recorded == nullptr || !*recorded || **c != **recorded) return false;
  if (person.type9_pending_initial_selection != selected_components || person.type9_selected_runtime_kind != selected_kind) {
    return false;
  }
  const auto* drive = person.propulsion_runtime.known_value();
  if (drive == nullptr || !*drive || (**drive).phase > 1 || (**drive).phase != sub_a.phase) return false;
  if ((**drive).target_speed_raw != sub_a.target_speed_raw || (**drive).direction_multiplier != sub_a.direction_multiplier ||
      (**drive).drive_scale_percent != sub_a.drive_scale_percent) {
    return false;
  }
  if ((person.state_flags.known_mask & state_mask) != state_mask ||
      (person.state_flags.value & state_mask) != state_value) {
    return false;
  }
  for (const auto slot : actor_task_owner::ACTOR_TASK_SLOTS) {
    if (person.actor_tasks.task_in_slot(slot)) return false;
  }
  return true;
}

bool OrdinaryType9WanderRootPublication::authenticates(const entity::Entity& person) const {
  return std::visit(
      [&](const auto& p) {
        if constexpr (std::is_same_v<std::decay_t<decltype(p)>, OrdinaryType9RootWanderPublicationOwner>) {
          return p.authenticates_publication(person);
        } else {
          return p.authenticates(person);
        }
      },
      root);
}

}  // namespace qel_game::ordinary_type9_wander_production
