#pragma once

// Type 53, the opening world's creature that follows the beacons until a
// person or the player comes near, then captures the person or searches and
// attacks. It runs on the ground-actor framework as a single type: its
// profile, the checks every other part of the game runs before it reads or
// changes such an actor, its constructor and birth, its scheduler tick and
// its static contact.

#include "qel_game/families/common/single_type_contact.hpp"
#include "qel_game/families/intro2_type53/live.hpp"

namespace qel_game::intro2_type53 {

QEL_SINGLE_TYPE(53)
QEL_SINGLE_TYPE_BIRTHS(53)

// The module's own names of its checks and tick.
inline bool intro2_type53_allocation_authenticates(const entity::Entity& e) { return allocation_authenticates(e); }
inline bool type53_manager_allocation_authenticates(const entity::EntityManager& m, std::uint32_t id) {
  return manager_allocation_authenticates(m, id);
}
// An authored type-53 actor: the type's constructor, then its birth.
inline auto publish_authored_type53(const ground_family_birth::GroundConstructorInput& input,
                                    qel_formats::world_random::WorldRandom& random) {
  return publish_native_type53(input, random);
}

}  // namespace qel_game::intro2_type53
