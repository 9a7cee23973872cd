#include "qel_game/families/ordinary_type9/ordinary_type9_cargo.hpp"

#include <algorithm>
#include <array>

namespace qel_game::ordinary_type9_cargo {

bool carrying_graph_matches(const entity::ActorTasks& tasks, const entity_behavior::BehaviorContextRuntime& context,
                            std::uint32_t, std::uint8_t) {
  constexpr std::array<std::uint32_t, 4> CARRIED_CLASSES = {6, 10, 45, 54};
  const entity_behavior::BehaviorProgram* program = context.descriptor.program();
  if (program == nullptr || std::ranges::find(CARRIED_CLASSES, program->class_id) == CARRIED_CLASSES.end()) return false;
  const entity_behavior::BehaviorProgram* audited = entity_behavior::behavior_program(program->class_id);
  const auto* style = context.active_style.audited();
  if (audited == nullptr || *audited != *program || style == nullptr || *style != audited->initial_style) return false;
  return std::ranges::none_of(actor_task_owner::ACTOR_TASK_SLOTS,
                              [&](actor_task_owner::ActorTaskSlot slot) { return tasks.task_in_slot(slot).has_value(); });
}

}  // namespace qel_game::ordinary_type9_cargo
