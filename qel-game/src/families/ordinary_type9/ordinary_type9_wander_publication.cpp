/*
 * Records a person as it stands after a root initializer fell back, and later tests whether a
 * person still matches that record. The capture stops the program when something the given root
 * needs is missing, while the later test only returns false. What the capture leaves empty, the
 * test skips, so the root passed at capture decides how strict later checks are. The root variant
 * sends the same question to whichever publication it holds.
 */
#include "qel_game/families/ordinary_type9/ordinary_type9_wander_publication.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "qel_core/fatal.hpp"

namespace qel_game::ordinary_type9_wander_production {

bool same_recorded_drive(const entity::SubAPropulsionRuntime& recorded, const entity::SubAPropulsionRuntime& now) {
  // Phases must match first, so testing the recorded phase covers both sides. Speeds 300 and 280
  // differ while CONSTRUCTED, but compare equal in any other shared phase.
  return recorded.phase == now.phase &&
         (recorded.phase != entity::sub_a_phase::CONSTRUCTED || recorded.target_speed_raw == now.target_speed_raw) &&
         recorded.direction_multiplier == now.direction_multiplier &&
         recorded.drive_scale_percent == now.drive_scale_percent;
}

OrdinaryType9InitializerFallbackPublication OrdinaryType9InitializerFallbackPublication::of(const entity::Entity& person,
                                                                                        Root root) {
  const bool attract = root == Root::AttractAttention;
  const char* fallback = attract ? "class-45 fallback" : "initializer fallback";
  // The dereferences further down rely on this call not returning.
  const auto unreachable = [&](const char* what) {
    qel_core::fatal_stop(fmt::format("internal error: entered unreachable code: {} {}", fallback, what));
  };
  const auto* context = person.behavior_context.known_value();
  if (context == nullptr || !*context) unreachable("publishes a resolved context");
  if (!person.type9_pending_initial_selection) {
    qel_core::fatal_stop(fmt::format("{} retains selected-component custody", fallback));
  }
  // A Wander root may lack the axis: it is neither required nor recorded, even when known.
  const auto* axis = person.actor_common_axis.known_value();
  if (root != Root::Wander && axis == nullptr) unreachable("retains actor-axis custody");
  const auto* drive = person.propulsion_runtime.known_value();
  if (drive == nullptr || !*drive) unreachable("retains Sub-A custody");
  const auto* animation = person.actor_animation_runtime.known_value();
  if (attract && (animation == nullptr || !*animation)) unreachable("retains actor-animation custody");

  // The selected kind and the state mask and value keep their defaults here; the person is first
  // held to them in authenticates.
  OrdinaryType9InitializerFallbackPublication published;
  published.entity_id = person.id;
  published.behavior_program = person.initial_behavior;
  published.context = **context;
  published.selected_components = *person.type9_pending_initial_selection;
  published.sub_a = **drive;
  if (root != Root::Wander) published.actor_common_axis = *axis;
  if (attract) published.animation = **animation;
  return published;
}

bool OrdinaryType9InitializerFallbackPublication::authenticates(const entity::Entity& person) const {
  if (person.id != entity_id || person.live != 1 || person.type9_birth_custody || person.type9_death_components) {
    return false;
  }
  if (!(person.initial_behavior == behavior_program)) return false;
  const auto* c = person.behavior_context.known_value();
  if (c == nullptr || !*c || !(**c == context)) return false;
  // An empty pending selection compares unequal to the recorded one, so it fails too.
  if (person.type9_pending_initial_selection != selected_components || person.type9_selected_runtime_kind != selected_kind) {
    return false;
  }
  if (actor_common_axis) {
    const auto* axis = person.actor_common_axis.known_value();
    if (axis == nullptr || !(*axis == *actor_common_axis)) return false;
  }
  const auto* drive = person.propulsion_runtime.known_value();
  // A phase above UNCONSTRUCTED is refused even if the record holds that same phase.
  if (drive == nullptr || !*drive || (**drive).phase > entity::sub_a_phase::UNCONSTRUCTED ||
      !same_recorded_drive(sub_a, **drive)) {
    return false;
  }
  if (animation) {
    const auto* now = person.actor_animation_runtime.known_value();
    if (now == nullptr || !*now || !(**now == *animation)) return false;
  }
  // The bits must be known as well as clear: for a mask of 4, known_mask 0 fails although value &
  // 4 is 0.
  if ((person.state_flags.known_mask & state_mask) != state_mask || (person.state_flags.value & state_mask) != state_value) {
    return false;
  }
  return std::ranges::none_of(actor_task_owner::ACTOR_TASK_SLOTS, [&](actor_task_owner::ActorTaskSlot slot) {
    return person.actor_tasks.state_in_slot(slot) != nullptr;
  });
}

bool OrdinaryType9WanderRootPublication::authenticates(const entity::Entity& person) const {
  return std::visit(
      [&](const auto& p) {
        // The check must be made at compile time, because the alternatives name their proof method
        // differently and each branch has to compile only for its own type.
        if constexpr (std::is_same_v<std::decay_t<decltype(p)>, OrdinaryType9RootWanderPublicationOwner>) {
          return p.authenticates_publication(person);
        } else {
          return p.authenticates(person);
        }
      },
      root);
}

}  // namespace qel_game::ordinary_type9_wander_production
