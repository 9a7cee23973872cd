/*
 * Ties the walkers' shared search to types 16 and 128. One static row bundles the family's
 * allocation check, mover row and pursuit check, and both the search and the per-frame chase pass
 * that same row on and return the shared result unchanged.
 */
#include "qel_game/families/intro2_type16/search.hpp"

#include "qel_game/families/intro2_type10/search.hpp"
#include "qel_game/families/intro2_type16/native.hpp"

namespace qel_game::intro2_type16::search {

bool pursuing_graph_authenticates(const entity::Entity& e) {
  if (!intro2_type16_allocation_authenticates(e)) return false;
  const auto* known = e.behavior_context.known_value();
  // Both layers must hold before the double dereference below: the pointer itself, then the
  // optional it leads to. Either one empty means the actor is not pursuing.
  if (known == nullptr || !known->has_value()) return false;
  const entity_behavior::BehaviorContextRuntime& context = **known;
  const std::optional<std::uint32_t>* target = context.target_handle_at_0x08.known_value();
  // Only the presence of a handle counts here, so a stored 0 passes; the tasks are left to the
  // last call.
  if (target == nullptr || !target->has_value()) return false;
  const entity_behavior::BehaviorStyle* style = context.active_style.audited();
  if (style == nullptr || style->frame_address != PURSUING_STYLE) return false;
  return intro2_type10::search::holds_pursuit_tasks(e, context);
}

const walker_search::WalkerSearchRow& search_row() {
  static const walker_search::WalkerSearchRow ROW{
      .allocation = [](const entity::Entity& e) { return intro2_type16_allocation_authenticates(e); },
      .mover = &mover::type16_mover_row,
      .pursuing = &pursuing_graph_authenticates};
  return ROW;
}

std::expected<bool, Intro2Type16Block> acquire(entity::EntityManager& manager, std::uint32_t id,
                                              world_fx::WorldFx& world) {
  return walker_search::acquire(search_row(), manager, id, world);
}

std::expected<bool, Intro2Type16Block> tick_primary(entity::EntityManager& manager, std::uint32_t id,
                                                   const mover::WalkerFrameContext& frame,
                                                   qel_formats::world_random::WorldRandom& random) {
  return walker_search::tick_primary(search_row(), manager, id, frame, random);
}

}  // namespace qel_game::intro2_type16::search
