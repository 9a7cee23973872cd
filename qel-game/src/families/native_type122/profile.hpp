#pragma once

// Type 122 follows the beacons until a person or the player comes near.
// The level population and the opening world place it through the same
// constructor; its profile, checks and tick are the single types' own.

#include "qel_game/families/common/single_type_contact.hpp"

namespace qel_game::native_type122 {

QEL_SINGLE_TYPE(122)
QEL_SINGLE_TYPE_BIRTHS(122)

// The module's own names of its two allocation checks.
inline bool type122_allocation_authenticates(const entity::Entity& e) { return allocation_authenticates(e); }
inline bool type122_manager_allocation_authenticates(const entity::EntityManager& m, std::uint32_t id) {
  return manager_allocation_authenticates(m, id);
}

}  // namespace qel_game::native_type122
