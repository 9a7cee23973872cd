#pragma once

// The type-30 family's allocation checks: a live actor of type 30 or 33 whose
// four model slots hold its member's model and whose capability is 8.

#include <cstdint>

#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_manager.hpp"

namespace qel_game::native_type30 {

inline constexpr std::uint16_t TYPE30_MODEL = 1042;
inline constexpr std::uint16_t TYPE33_MODEL = 1171;

// Read only.
bool allocation_authenticates(const entity::Entity& entity);
// The actor `id` of the store is an allocated actor of the family.
bool manager_allocation_authenticates(const entity::EntityManager& store, std::uint32_t id);

}  // namespace qel_game::native_type30
