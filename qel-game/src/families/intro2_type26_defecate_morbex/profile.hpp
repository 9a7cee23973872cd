#pragma once

// Type 26, the creature that spreads the infection onto the terrain
// ("Defecate Morbex"), wrecks the furniture near it ("Trash Furniture") or
// follows the beacons. It runs on the ground-actor framework as a single
// type: its profile, the checks every other part of the game runs before it
// reads or changes such an actor, its constructor and birth, and the tick of
// its scheduler owner.

#include "qel_game/families/common/single_type_contact.hpp"
#include "qel_game/families/intro2_type26_defecate_morbex/native.hpp"
#include "qel_game/families/intro2_type26_defecate_morbex/world.hpp"

namespace qel_game::intro2_type26_defecate_morbex {

QEL_SINGLE_TYPE(26)
QEL_SINGLE_TYPE_BIRTHS(26)

// The module's own names of its checks and tick.
inline bool intro2_type26_allocation_authenticates(const entity::Entity& e) { return allocation_authenticates(e); }
inline bool type26_manager_allocation_authenticates(const entity::EntityManager& m, std::uint32_t id) {
  return manager_allocation_authenticates(m, id);
}
using world::tick_intro2_type26_world;
}  // namespace qel_game::intro2_type26_defecate_morbex
