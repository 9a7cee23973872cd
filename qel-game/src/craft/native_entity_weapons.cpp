/*
 * Maps each weapon kind to its name and entity type, and turns a raw byte into a kind only if it
 * is in range.
 */
#include "qel_game/craft/native_entity_weapons.hpp"

#include <array>
#include <cstddef>

namespace qel_game::native_entity_weapons {

std::string_view debug_name(EntityWeaponKind kind) {
  switch (kind) {
    case EntityWeaponKind::Grenade:
      return "Grenade";
    case EntityWeaponKind::DepthCharge:
      return "DepthCharge";
    case EntityWeaponKind::Rocket:
      return "Rocket";
    case EntityWeaponKind::Meteor:
      return "Meteor";
    case EntityWeaponKind::ProximityMine:
      return "ProximityMine";
    case EntityWeaponKind::GuidedMissile:
      return "GuidedMissile";
  }
  return "Grenade";
}

std::optional<EntityWeaponKind> entity_weapon_kind(std::uint8_t value) {
  if (value > static_cast<std::uint8_t>(EntityWeaponKind::GuidedMissile)) return std::nullopt;
  return static_cast<EntityWeaponKind>(value);
}

std::uint32_t entity_weapon_type(EntityWeaponKind kind) {
  // Indexed by the kind's value, so the order must follow the enum. Grenade and DepthCharge share
  // 59, so a type alone does not identify a kind.
  static constexpr std::array<std::uint32_t, 6> TYPES = {59, 59, 42, 34, 48, 45};
  return TYPES[static_cast<std::size_t>(kind)];
}

}  // namespace qel_game::native_entity_weapons
