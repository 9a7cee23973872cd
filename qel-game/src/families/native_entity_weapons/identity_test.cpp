/*
 * Checks that the identity tests accept a weapon's own record and refuse near misses. Type rows
 * are made by writing a collision record and parsing it back, so the field offsets are exercised
 * together with the checks. Most cases start from something that passes and change one thing,
 * which ties a failure to that one condition.
 */
#include "qel_game/families/native_entity_weapons/identity.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "testkit/entity_weapon_types.hpp"

namespace qel_game::native_entity_weapons::identity_test {
namespace {

// Takes the record through the writer and the parser instead of filling the row by hand. The
// record is the section's sole entry, hence index 0, and it must be one the parser accepts.
EntityTypeRuntimeMetadata row_of(const testkit::CollisionSpec& record) {
  testkit::CollisionWriter writer;
  writer.entry(record);
  const auto section = qel_formats::collision::parse_collision(writer.section().payload);
  return EntityTypeRuntimeMetadata::from_section12(section->entries.at(0));
}

TEST(EntityWeaponIdentity, EachCheckKnowsItsOwnRecordOnly) {
  struct Case {
    const char* name;
    EntityWeaponKind kind;
    testkit::CollisionSpec record;
  };
  const Case cases[] = {
      {"grenade", EntityWeaponKind::Grenade, testkit::grenade_type(3)},
      {"depth charge", EntityWeaponKind::DepthCharge, testkit::grenade_type(3)},
      {"rocket", EntityWeaponKind::Rocket, testkit::rocket_type(3)},
      {"mine", EntityWeaponKind::ProximityMine, testkit::mine_type(3)},
      {"guided missile", EntityWeaponKind::GuidedMissile, testkit::guided_missile_type(3)},
  };
  // Runs all 25 pairs, both orders included, so a check that is too loose shows up as well as one
  // that is too strict. Seven pairs should match: the five of a kind with itself, and grenade with
  // depth charge both ways.
  for (const Case& c : cases) {
    for (const Case& other : cases) {
      // The grenade and the depth charge share one record; the others differ.
      const bool same_record = c.record.trailer == other.record.trailer;
      // Comparing trailers is enough to predict the answer because the behaviour class sits there.
      // The identifying word would not do: rocket and guided missile both have 1, grenade and mine
      // both have 49.
      EXPECT_EQ(weapon_metadata_authenticates(c.kind, row_of(other.record)), same_record) << c.name << " / " << other.name;
    }
  }
}

TEST(EntityWeaponIdentity, AnyStatedValueChangedFailsTheCheck) {
  struct Case {
    const char* name;
    std::function<void(testkit::CollisionSpec&)> change;
  };
  // A trailer entry reads weight rule, weight, class, and the passing rocket has {1, 1, 22}.
  // Offset 200 is 0xC8, the identifying word, and offset 128 is 0x80, the lifetime word that
  // serves as the speed base. A 0 written there reads as no base.
  const Case cases[] = {
      {"behaviour class", [](auto& s) { s.trailer = {{1, 1, 23}}; }},
      {"weight", [](auto& s) { s.trailer = {{1, 2, 22}}; }},
      {"weight rule", [](auto& s) { s.trailer = {{5, 1, 22}}; }},
      {"a second choice", [](auto& s) { s.trailer.push_back({1, 1, 22}); }},
      {"no choice", [](auto& s) { s.trailer.clear(); }},
      {"identifying word", [](auto& s) { s.u32_at(200, 49); }},
      {"no speed base", [](auto& s) { s.u16_at(128, 0); }},
  };
  // The unchanged rocket has to pass first; otherwise the failures expected below would say
  // nothing about the values changed.
  ASSERT_TRUE(authenticate_rocket_metadata(row_of(testkit::rocket_type(3))));
  for (const Case& c : cases) {
    // A fresh record for each case keeps one change from carrying over into the next.
    testkit::CollisionSpec record = testkit::rocket_type(3);
    c.change(record);
    EXPECT_FALSE(authenticate_rocket_metadata(row_of(record))) << c.name;
  }
  // The others need no speed base.
  testkit::CollisionSpec mine = testkit::mine_type(3);
  mine.u16_at(128, 0);
  EXPECT_TRUE(authenticate_mine_metadata(row_of(mine)));
}

TEST(EntityWeaponIdentity, TheShapeNeedsTwoModelsAQuietDeathSoundAndAReadableLifetimeWord) {
  using Word = entity_collision_state::RetailOptional<std::uint16_t>;
  struct Case {
    const char* name;
    void (*change)(EntityTypeRuntimeMetadata&);
    bool holds;
  };
  // These cases edit the parsed row directly, since an unreadable word, written as {}, is a state
  // of the row's field and not a value in the record. Slots 2 and 3 may be 0 because the shape
  // check looks at slots 0 and 1 alone.
  const Case cases[] = {
      {"as written", [](EntityTypeRuntimeMetadata&) {}, true},
      {"no model in flight", [](EntityTypeRuntimeMetadata& m) { m.model_slots[0] = 0; }, false},
      {"no model dying", [](EntityTypeRuntimeMetadata& m) { m.model_slots[1] = 0; }, false},
      {"no infected models", [](EntityTypeRuntimeMetadata& m) { m.model_slots[2] = m.model_slots[3] = 0; }, true},
      {"a death-sound word that plays nothing",
       [](EntityTypeRuntimeMetadata& m) { m.raw_word_at_0x98 = Word::known(std::uint16_t{6}); }, true},
      {"a death sound played",
       [](EntityTypeRuntimeMetadata& m) { m.raw_word_at_0x98 = Word::known(std::uint16_t{7}); }, false},
      {"an unreadable death-sound word", [](EntityTypeRuntimeMetadata& m) { m.raw_word_at_0x98 = {}; }, false},
      {"an unreadable lifetime word", [](EntityTypeRuntimeMetadata& m) { m.raw_word_at_0x80 = {}; }, false},
  };
  for (const Case& c : cases) {
    EntityTypeRuntimeMetadata rocket = row_of(testkit::rocket_type(3));
    c.change(rocket);
    EXPECT_EQ(weapon_metadata_shape_holds(rocket), c.holds) << c.name;
  }
  // A known but absent lifetime word is accepted here, unlike the unreadable one in the table
  // above.
  EXPECT_TRUE(weapon_metadata_shape_holds(row_of(testkit::grenade_type(3)))) << "no lifetime at all";
  EXPECT_FALSE(weapon_metadata_shape_holds(EntityTypeRuntimeMetadata::blank({3, 3, 3, 3})));
}

TEST(EntityWeaponIdentity, AnEntityIsAWeaponOnlyWithItsOwnRecord) {
  // Builds a live entity with id 7, so an id_copy of 7 matches and 8 does not. `kind` is the raw
  // weapon class, which lets a case pass a number that names no kind.
  const auto weapon = [](std::uint32_t type, std::uint8_t kind, std::uint32_t id_copy) {
    entity::Entity e = entity::Entity::unresolved_port_entity(7, 5, type, type);
    e.live = 1;
    e.entity_weapon = entity::EntityWeaponRecord{.weapon_class = kind, .owner_id = id_copy};
    return e;
  };
  EXPECT_TRUE(entity_authenticates(weapon(42, 2, 7)));
  EXPECT_TRUE(entity_authenticates(weapon(59, 1, 7))) << "a depth charge is of the grenade's type";
  EXPECT_FALSE(entity_authenticates(weapon(42, 2, 8))) << "another entity's record";
  // Class 2 belongs to type 42, so the record is refused on type 59 although its id copy is right.
  EXPECT_FALSE(entity_authenticates(weapon(59, 2, 7))) << "a rocket's record on a grenade";
  EXPECT_FALSE(entity_authenticates(weapon(42, 6, 7))) << "no such kind";
  // The last two cases take the passing rocket and remove one condition each: first its life, then
  // its weapon record.
  entity::Entity dead = weapon(42, 2, 7);
  dead.live = 0;
  EXPECT_FALSE(entity_authenticates(dead));
  entity::Entity bare = weapon(42, 2, 7);
  bare.entity_weapon.reset();
  EXPECT_FALSE(entity_authenticates(bare));
}

}  // namespace
}  // namespace qel_game::native_entity_weapons::identity_test
