/*
 * Decides whether a type row, an entity and a scheduler owner belong to an entity weapon. The row
 * checks share has_identity and are picked by kind in weapon_metadata_authenticates. The owner
 * check goes from the owner to its entity, then to the entity's weapon record, and asks the
 * scheduler last. Each function reads its arguments and answers with a bool.
 */
#include "qel_game/families/native_entity_weapons/identity.hpp"

#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/hits/intro2_meteors.hpp"
#include "qel_game/population/entity_weapon_construction.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace qel_game::native_entity_weapons {

namespace {

// The size test comes before choices[0], so an empty list fails without being indexed. Class and
// word must both match: the grenade (35, 49) and the mine (34, 49) differ in class alone.
bool has_identity(const EntityTypeRuntimeMetadata& row, WeaponTypeIdentity identity) {
  if (!row.initializer) return false;
  const auto& choices = row.initializer->behavior_choices;
  return choices.size() == 1 &&
         choices[0] == entity_behavior::BehaviorChoice{entity_behavior::WEIGHT_RULE_ALWAYS, 1, identity.behavior_class} &&
         row.initializer->raw_dword_at_0xc8 == identity.identity_word;
}

}  // namespace

bool authenticate_grenade_metadata(const EntityTypeRuntimeMetadata& row) { return has_identity(row, GRENADE_IDENTITY); }

bool authenticate_rocket_metadata(const EntityTypeRuntimeMetadata& row) {
  // A null pointer means the word is unreadable and an empty optional means it is readable but
  // absent. A rocket refuses both, while weapon_metadata_shape_holds refuses just the first.
  const auto* base = entity::entity_weapon_construction::lifetime_base_word(row).known_value();
  return has_identity(row, ROCKET_IDENTITY) && base != nullptr && base->has_value();
}

bool authenticate_mine_metadata(const EntityTypeRuntimeMetadata& row) { return has_identity(row, MINE_IDENTITY); }

bool authenticate_guided_missile_metadata(const EntityTypeRuntimeMetadata& row) {
  return has_identity(row, GUIDED_MISSILE_IDENTITY);
}

bool weapon_metadata_shape_holds(const EntityTypeRuntimeMetadata& row) {
  constexpr std::uint16_t PLAY_FLAG = 1;
  const std::optional<std::uint16_t>* death_sound_flags = row.raw_word_at_0x98.known_value();
  // An absent flag word passes. Of the set ones, 6 passes because bit 0 is clear and 7 fails.
  return row.model_slots[0] != 0 && row.model_slots[1] != 0 && death_sound_flags != nullptr &&
         (!*death_sound_flags || (**death_sound_flags & PLAY_FLAG) == 0) &&
         !entity::entity_weapon_construction::lifetime_base_word(row).is_unresolved();
}

bool weapon_metadata_authenticates(EntityWeaponKind kind, const EntityTypeRuntimeMetadata& row) {
  switch (kind) {
    case EntityWeaponKind::Grenade:
    case EntityWeaponKind::DepthCharge:
      return authenticate_grenade_metadata(row);
    case EntityWeaponKind::Rocket:
      return authenticate_rocket_metadata(row);
    case EntityWeaponKind::Meteor:
      return intro2_meteors::authenticate_metadata(row).has_value();
    case EntityWeaponKind::ProximityMine:
      return authenticate_mine_metadata(row);
    case EntityWeaponKind::GuidedMissile:
      return authenticate_guided_missile_metadata(row);
  }
  // Reached when `kind` matches no case, so a kind added to the enum without a case here never
  // authenticates.
  return false;
}

bool entity_authenticates(const entity::Entity& e) {
  // `live` must be exactly 1, not merely nonzero, and the record must exist before its owner_id is
  // read.
  if (e.live != 1 || !e.entity_weapon || e.entity_weapon->owner_id != e.id) return false;
  const std::optional<EntityWeaponKind> kind = entity_weapon_kind(e.entity_weapon->weapon_class);
  // A class that maps to no kind gives an empty optional and fails before it is dereferenced.
  return kind && e.entity_type == entity_weapon_type(*kind);
}

bool owner_authenticates(const NativeEntityWeaponOwner& owner, const entity::EntityManager& store) {
  const entity::Entity* weapon = store.find_entity(owner.entity_id);
  return weapon != nullptr && entity_authenticates(*weapon) &&
         specialized_actor_task_production::native_entity_weapon_owner_authenticates(owner, store);
}

}  // namespace qel_game::native_entity_weapons
