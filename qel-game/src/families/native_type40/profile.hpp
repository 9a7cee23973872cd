#pragma once

// Type 40, which splits into type-56 actors when it dies: its profile (with
// a task-graph rule of its own, `search::graph_authenticates`), checks and
// tick. Its births are `construction`'s.

#include "qel_game/families/common/single_type_contact.hpp"
#include "qel_game/families/common/single_type_family.hpp"

namespace qel_game::native_type40 {

QEL_SINGLE_TYPE_MODULE(40)
QEL_SINGLE_TYPE_TICK(40)
QEL_SINGLE_TYPE_CONTACT(40)

// A particle hit's re-adopted owner view, registered with the scheduler's owners.
inline void register_owner(std::vector<specialized_actor_task_production::SpecializedActorTaskOwner>& owners,
                           const single_type_ground::SingleTypeOwner<40>& view) {
  single_type_ground::register_owner<40>(owners, view);
}

}  // namespace qel_game::native_type40
