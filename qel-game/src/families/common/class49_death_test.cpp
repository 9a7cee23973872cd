/*
 * Pins the lookup rules that an exploding death rests on: the entity type and policy behind a
 * source profile, the live entities that count as sources, and the style frames a profile admits.
 * Tables are walked with EXPECT checks, so a bad row is reported with its own text and the rows
 * after it still run. Two tests build an entity weapon by hand, one inside a store and one outside
 * it, to separate what the entity's own record proves from what the store's lease proves.
 */
#include "qel_game/families/common/class49_death.hpp"

#include <gtest/gtest.h>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/entity_manager.hpp"

namespace qel_game::class49_death::class49_death_test {

using K = SourceKind;

// One expected answer: the profile, the entity type it must resolve to, and a policy of 0, 1 or 2,
// the numbers for which death_policy has an entry.
struct ProfileCase {
  NativeExplosionSourceProfile profile;
  std::uint32_t entity_type;
  std::uint8_t policy;
};

// The second brace value is the payload, and its meaning depends on the kind. For GunTurret it is
// a row, so 0 gives type 92 and 10 gives 115; in the Fish, Flyer and Class0 rows it is the entity
// type itself.
const ProfileCase kProfileCases[] = {
    {{K::GunTurret, 0}, 92, 1},       {{K::GunTurret, 10}, 115, 0},     {{K::CleansingVehicle}, 49, 1},
    {{K::PowerUp}, 61, 1},            {{K::Type13}, 13, 0},             {{K::EntityWeapon, 1}, 59, 1},
    {{K::EntityWeapon, 2}, 42, 0},    {{K::EntityWeapon, 3}, 34, 0},    {{K::EntityWeapon, 4}, 48, 1},
    {{K::EntityWeapon, 5}, 45, 0},    {{K::Fish, 20}, 20, 0},           {{K::Fish, 124}, 124, 2},
    {{K::Type10Family, 2}, 80, 2},    {{K::Type10Family, 5}, 81, 2},    {{K::Type16AutoPilot, 1}, 128, 2},
    {{K::Type16AutoPilot, 0}, 16, 2}, {{K::Type43}, 43, 0},             {{K::Type38Family, 0}, 38, 0},
    {{K::Type38Family, 1}, 129, 2},   {{K::Type38Family, 4}, 2, 0},     {{K::Type38Family, 6}, 121, 1},
    {{K::Type12, 1}, 127, 2},         {{K::Type12, 0}, 12, 0},          {{K::RollingBoulder}, 3, 0},
    {{K::Flyer, 39}, 39, 0},          {{K::Type71}, 71, 2},             {{K::PortableRadar}, 83, 1},
    {{K::Class0, 89}, 89, 0},
};

TEST(Class49Death, EntityTypeAndPolicyOfEachKind) {
  for (const ProfileCase& c : kProfileCases) {
    EXPECT_EQ(c.profile.entity_type(), c.entity_type) << debug_text(c.profile);
    EXPECT_EQ(c.profile.policy(), c.policy) << debug_text(c.profile);
  }
  // A row the kind does not have is a program error, not a type.
  EXPECT_THROW((void)NativeExplosionSourceProfile({K::Type38Family, 7}).entity_type(), qel_core::FatalStop);
}

TEST(Class49Death, AnEntityWeaponIsASourceByItsOwnRecord) {
  entity::EntityManager store;
  store.lease_high_word = 7;
  entity::Entity rocket;
  rocket.id = 12;
  rocket.entity_type = 42;
  // The stamp is taken from the same store the rocket is appended to, after the high word is set,
  // so it still matches when the allocation is checked.
  rocket.entity_weapon = entity::EntityWeaponRecord{.weapon_class = 2, .owner_id = 12, .stamp = store.actor_lease(12)};
  store.append_live_entity(rocket);
  const entity::Entity& placed = *store.find_entity(12);
  EXPECT_EQ(source_profile(store, placed), (NativeExplosionSourceProfile{K::EntityWeapon, 2}));
  EXPECT_TRUE(allocation_authenticates(store, 12));

  // The flag says whether source_profile still finds a profile after the change. Authentication
  // has to fail in every case, so it needs no flag.
  struct Case {
    const char* name;
    void (*spoil)(entity::Entity&);
    bool profile;
  };
  // The first three cases break what source_profile reads, so no profile comes back. The last
  // flips only bit 32 of the stamp: the profile is still found, yet the allocation no longer
  // authenticates.
  const Case cases[] = {
      {"a record of another entity", [](entity::Entity& e) { e.entity_weapon->owner_id = 13; }, false},
      {"not its row's type", [](entity::Entity& e) { e.entity_type = 45; }, false},
      {"authored", [](entity::Entity& e) { e.creation_kind = 1; }, false},
      {"a lease of another store", [](entity::Entity& e) { e.entity_weapon->stamp ^= 1ull << 32; }, true},
  };
  for (const Case& c : cases) {
    // Each case spoils a fresh copy of the store, so no change carries over into the next case.
    entity::EntityManager spoilt = store;
    c.spoil(*spoilt.find_entity(12));
    EXPECT_EQ(source_profile(spoilt, *spoilt.find_entity(12)).has_value(), c.profile) << c.name;
    EXPECT_FALSE(allocation_authenticates(spoilt, 12)) << c.name;
  }
}

// The readiness test asks of every actor it meets whether it is a class-0
// source: only an actor of a class-0 type is, a source of another kind never.
TEST(Class49Death, OnlyTheClass0TypesAreClass0Sources) {
  entity::Entity rocket;
  rocket.id = 12;
  rocket.entity_type = 42;
  rocket.entity_weapon = entity::EntityWeaponRecord{.weapon_class = 2, .owner_id = 12};
  // Proves first that the rocket is a source of another kind, even with no stamp and outside the
  // store; otherwise the check below could pass merely because it is no source.
  ASSERT_EQ(source_profile(entity::EntityManager{}, rocket), (NativeExplosionSourceProfile{K::EntityWeapon, 2}));
  EXPECT_FALSE(shipped_class0_source(rocket));

  struct Case {
    std::uint32_t entity_type;
    bool source;
  };
  // 74 and 89 are accepted while 73 and 90 are not, which pins both edges of the range.
  for (const Case c : {Case{74, true}, Case{89, true}, Case{9, false}, Case{13, false}, Case{73, false},
                       Case{90, false}, Case{0, false}}) {
    entity::Entity e;
    e.id = 5;
    e.entity_type = c.entity_type;
    EXPECT_EQ(shipped_class0_source(e), c.source) << c.entity_type;
  }
}

// Policy 1 is the one checked for a ring. Policy 2 keeps the task slots and births a power-up, and
// 3 is past the last policy, so the lookup comes back empty.
TEST(Class49Death, DeathPolicies) {
  EXPECT_EQ(death_policy(0)->behavior_program, 1u);
  EXPECT_EQ(death_policy(1)->frame_address, 0x4C71E0u);
  EXPECT_TRUE(death_policy(1)->builds_ring);
  EXPECT_FALSE(death_policy(2)->clears_task_slots);
  EXPECT_TRUE(death_policy(2)->births_power_up);
  EXPECT_EQ(death_policy(2)->behavior_program, 63u);
  EXPECT_FALSE(death_policy(3));
}

struct CleanupCase {
  NativeExplosionSourceProfile profile;
  std::uint32_t frame;
  bool admitted;
};

// Admission needs the right pair of profile and frame: EntityWeapon row 3 passes with 0x4C7858 but
// not with 0x4C81A0, and Type38Family row 2 fails on the very frame that row 3 passes on.
const CleanupCase kNullDeathCleanupCases[] = {
    {{K::GunTurret, 7}, 0x4C7468, false},   // only rows 8 to 10 admit it
    {{K::GunTurret, 8}, 0x4C7468, true},
    {{K::PowerUp}, NO_ACTIVE_STYLE_FRAME, false},
    {{K::Type38Family, 2}, 0x4C7B28, false},
    {{K::Type38Family, 3}, 0x4C7B28, true},
    {{K::Type38Family, 4}, 0x4C7E88, true},
    {{K::Type38Family, 5}, 0x4C8230, true},
    {{K::Type38Family, 1}, 0x4C7AE0, true},
    {{K::EntityWeapon, 3}, 0x4C7858, true},
    {{K::EntityWeapon, 3}, 0x4C81A0, false},
    {{K::Fish, 20}, 0x4C7618, false},
    {{K::Fish, 117}, 0x4C7618, true},
    {{K::Fish, 124}, 0x4C7E40, true},
    {{K::Flyer, 39}, 0x4C7978, true},
    {{K::Flyer, 14}, 0x4C7978, false},
    {{K::Type16AutoPilot, 1}, 0x4C8038, true},
    {{K::Type12, 0}, 0x4C76F0, true},
    {{K::RollingBoulder}, NO_ACTIVE_STYLE_FRAME, false},
    {{K::Class0, 74}, 0x4C7348, false},
    {{K::Class0, 89}, 0x4C7348, true},
};

TEST(Class49Death, NullDeathCleanup) {
  for (const CleanupCase& c : kNullDeathCleanupCases) {
    EXPECT_EQ(c.profile.null_death_cleanup(c.frame), c.admitted) << debug_text(c.profile) << " " << c.frame;
  }
}

// For type 49 the tag names are looked at before the flag 0x40, and GG does not count as a named
// piece, so the flag decides there. With neither, the type gets 30, 6, 6, while 114 and 116 have
// results of their own.
TEST(Class49Death, DebrisScatter) {
  constexpr std::string_view NAMED[] = {"body", "G"};
  constexpr std::string_view LONG_NAME[] = {"GG"};
  EXPECT_EQ(baf0_scatter(49, NAMED, 0x40), (DebrisScatter{10, 37, 37}));  // a named piece wins
  EXPECT_EQ(baf0_scatter(49, LONG_NAME, 0x40), (DebrisScatter{16, 94, 95}));
  EXPECT_EQ(baf0_scatter(49, {}, 0), (DebrisScatter{30, 6, 6}));
  EXPECT_EQ(baf0_scatter(114, {}, 0), (DebrisScatter{10, 37, 37}));
  EXPECT_EQ(baf0_scatter(116, {}, 0), (DebrisScatter{10, 16, 16}));
}

}  // namespace qel_game::class49_death::class49_death_test
