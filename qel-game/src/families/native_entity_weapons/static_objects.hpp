#pragma once

// An entity weapon against the static objects of the level, after its
// terrain and water contacts: the deepest static contact of its model sets
// off its explosion (but a meteor's, or one already begun), moves it out of
// the object, and a hard enough impact burns or damages the object and hurts
// the weapon.

#include "qel_game/families/common/active_pair.hpp"
#include "qel_game/families/native_entity_weapons/contact.hpp"

namespace qel_game::native_entity_weapons::contact::static_objects {

// The static part of the weapon's contacts, on the pair body the pass built
// at entry. Its errors say whether the weapon was already changed; the pass
// parks the weapon for any of them.
EntityWeaponStaticResult resolve_entity_weapon_static_contact_at_entry(
    WeaponStaticWorld& world, const NativeEntityWeaponOwner& request, const active_pair::ActivePairBody& body,
    const WeaponContactChecks& checks = shipped_weapon_contact_checks());

}  // namespace qel_game::native_entity_weapons::contact::static_objects
