#include "qel_game/families/intro2_type16/search.hpp"

#include "qel_game/families/intro2_type10/search.hpp"
#include "qel_game/families/intro2_type16/native.hpp"

namespace qel_game::intro2_type16::search {

bool pursuing_graph_authenticates(const entity::Entity& e) {
  if (!intro2_type16_allocation_authenticates(e)) return false;
  const auto* known = e.behavior_context.known_value();
  if (known == nullptr || !known->has_value()) return false;
  const entity_behavior::BehaviorContextRuntime& context = **known;
  const std::optional<std::uint32_t>* target = context.target_handle_at_0x08.known_value();
  if (target == nullptr || !target->has_value()) return false;
  const entity_behavior::BehaviorStyle* style = context.active_style.audited();
  if (style == nullptr || style->frame_address != PURSUING_STYLE) return false;
  return intro2_type10::search::holds_pursuit_tasks(e, context);
}

}  // namespace qel_game::intro2_type16::search
