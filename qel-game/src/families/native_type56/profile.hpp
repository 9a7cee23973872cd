#pragma once

// Type 56, born only as a dying type 40's split child (no actor a level
// places authenticates): its profile, checks and tick. Its publication is
// `behavior`'s, its birth `construction`'s.

#include "qel_game/families/common/single_type_contact.hpp"
#include "qel_game/families/common/single_type_family.hpp"

namespace qel_game::native_type56 {

QEL_SINGLE_TYPE_MODULE(56)
QEL_SINGLE_TYPE_TICK(56)
QEL_SINGLE_TYPE_CONTACT(56)

// A particle hit's re-adopted owner view, registered with the scheduler's owners.
inline void register_owner(std::vector<specialized_actor_task_production::SpecializedActorTaskOwner>& owners,
                           const single_type_ground::SingleTypeOwner<56>& view) {
  single_type_ground::register_owner<56>(owners, view);
}

}  // namespace qel_game::native_type56
