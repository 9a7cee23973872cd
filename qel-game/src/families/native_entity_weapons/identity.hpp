#pragma once

// Which entities are entity weapons, and which type records are the weapons'
// own. A weapon is flown only while its type's record is exactly the one its
// code was written for, its entity still carries its weapon record, and the
// scheduler's owner still names the tasks the entity holds.

#include <cstdint>
#include <optional>

#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_collision_state.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/craft/native_entity_weapons.hpp"
#include "qel_game/scheduler/owners/native_entity_weapon_owner.hpp"

namespace qel_game::native_entity_weapons {

using entity_collision_state::EntityTypeRuntimeMetadata;

// What singles a weapon type's record out: its one behaviour choice (always,
// weight 1) names `behavior_class`, and its identifying word (the initializer
// word after the state policy) is `identity_word`.
struct WeaponTypeIdentity {
  std::uint32_t behavior_class = 0;
  std::uint32_t identity_word = 0;
};
inline constexpr WeaponTypeIdentity GRENADE_IDENTITY{35, 49};
inline constexpr WeaponTypeIdentity ROCKET_IDENTITY{22, 1};
inline constexpr WeaponTypeIdentity MINE_IDENTITY{34, 49};
inline constexpr WeaponTypeIdentity GUIDED_MISSILE_IDENTITY{28, 1};

// The grenade's record also serves the depth charge.
bool authenticate_grenade_metadata(const EntityTypeRuntimeMetadata& row);
// A rocket's record must also carry the lifetime base its construction
// raises into the rocket's speed: without it a launch could not be built.
bool authenticate_rocket_metadata(const EntityTypeRuntimeMetadata& row);
bool authenticate_mine_metadata(const EntityTypeRuntimeMetadata& row);
bool authenticate_guided_missile_metadata(const EntityTypeRuntimeMetadata& row);
// The shape of a weapon record that the construction reads past the kind's
// check: the models of its first two slots (in flight and dying) are given
// (a model word of 0 names no model); its death-sound flag word is readable
// and, when it is set, does not ask for the sound to be played (bit 0); and
// its lifetime word (a rocket's speed base) is readable, present or absent,
// so that the lifetime can be drawn from it.
bool weapon_metadata_shape_holds(const EntityTypeRuntimeMetadata& row);
// The check of `kind` (the meteor's is the meteor code's own).
bool weapon_metadata_authenticates(EntityWeaponKind kind, const EntityTypeRuntimeMetadata& row);
// A live entity weapon whose record is its own: the record's id copy is the
// entity's and the entity is of its kind's type.
bool entity_authenticates(const entity::Entity& e);
// The scheduler's owner still matches its live weapon: lease, record and the
// three task slots.
bool owner_authenticates(const NativeEntityWeaponOwner& owner, const entity::EntityManager& store);

}  // namespace qel_game::native_entity_weapons
