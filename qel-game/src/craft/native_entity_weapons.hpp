#pragma once

// What an entity weapon is: the six shots that become entities of their own
// (grenades, depth charges, rockets, meteors, proximity mines and guided
// missiles), each of one entity type. Their construction and the scheduler's
// weapon family both name a weapon by this kind.

#include <cstdint>
#include <optional>
#include <string_view>

namespace qel_game::native_entity_weapons {

// The value is the kind byte that weapon records and owners keep.
enum class EntityWeaponKind : std::uint8_t {
  Grenade = 0,
  DepthCharge = 1,
  Rocket = 2,
  Meteor = 3,
  ProximityMine = 4,
  GuidedMissile = 5,
};
std::string_view debug_name(EntityWeaponKind kind);
// The kind of a kind byte; none beyond 5.
std::optional<EntityWeaponKind> entity_weapon_kind(std::uint8_t value);
// The entity type (and metadata record) of a weapon of `kind`: 59, 59, 42, 34, 48, 45.
std::uint32_t entity_weapon_type(EntityWeaponKind kind);

}  // namespace qel_game::native_entity_weapons
