#include "qel_game/families/intro2_type57/search.hpp"

#include "qel_game/families/intro2_type10/identity.hpp"
#include "qel_game/families/intro2_type57/identity.hpp"

namespace qel_game::intro2_type57::search {

namespace {

// The behaviour of a live type-57 actor that passes its allocation check,
// and the frame of its active style; none when it has no style.
intro2_type10::AuthenticatedBehavior s57_behavior(const entity::Entity& e) {
  if (!e.type57_body || !intro2_type57_allocation_authenticates(e, *e.type57_body)) return {};
  return intro2_type10::behavior_with_style(e);
}

bool s57_allocation(const entity::Entity& e) {
  return e.type57_body && intro2_type57_allocation_authenticates(e, *e.type57_body);
}

constexpr intro2_type10::search::SearcherChecks TYPE57_SEARCHER{
    .allocation_authenticates = &s57_allocation,
    .style_frame = [](const entity::Entity& e) { return s57_behavior(e).style_frame; },
    .pursuing_graph_authenticates = &pursuing_graph_authenticates};

}  // namespace

bool pursuing_graph_authenticates(const entity::Entity& e) {
  const intro2_type10::AuthenticatedBehavior behavior = s57_behavior(e);
  return behavior.context != nullptr && behavior.style_frame == PURSUING_STYLE &&
         intro2_type10::search::holds_pursuit_tasks(e, *behavior.context);
}

Type10Step<bool> acquire(entity::EntityManager& manager, std::uint32_t id, world_fx::WorldFx& world) {
  return intro2_type10::search::acquire_with(TYPE57_SEARCHER, manager, id, world);
}

}  // namespace qel_game::intro2_type57::search
