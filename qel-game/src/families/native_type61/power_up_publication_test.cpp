/*
 * Checks how a power-up picks its behaviour program by a weighted roll, how publishing writes that
 * choice onto an entity, and when a published power-up counts as an explosion source. Tests of the
 * roll set the generator so that its next value is known beforehand. Refusal tests compare the
 * entity or the generator with its earlier state, since a refusal must leave nothing half done.
 * The authored tests share a fixture whose ids, stamp and spawn index agree, and then spoil one
 * fact at a time.
 */
#include "qel_game/families/native_type61/power_up_publication.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/class49_death.hpp"
#include "testkit/level_one_types.hpp"

namespace qel_game::native_type61::power_up_publication_test {

using entity_behavior::BehaviorChoice;
using qel_formats::world_random::WorldRandom;

// A generator whose next state has `upper` in its upper 16 bits.
WorldRandom about_to_give(std::uint32_t upper) {
  // state' = state × 214013 + 2531011: solve for the state that gives upper << 16.
  const std::uint32_t wanted = upper << 16;
  constexpr std::uint32_t INVERSE = 0xB9B33155u;  // 214013⁻¹ mod 2³²
  // Unsigned arithmetic wraps modulo 2³² and 214013 is odd, so the step can be undone exactly:
  // take off the increment, then multiply by the inverse. The next state has zeros in its low 16
  // bits.
  return WorldRandom{(wanted - 2531011u) * INVERSE};
}

constexpr std::uint32_t POWER_UP_CLASS = 23;

// Rows hold kind, weight and program. With weights 3 and 1 the total is 4: an upper half of 49,151
// scales to 49,151 × 4 >> 16 = 2, below the first running weight of 3, while 49,152 scales to 3
// and falls to the second row.
TEST(PowerUpRow, TheRollPicksTheFirstRowWhoseRunningWeightExceedsIt) {
  ASSERT_EQ(about_to_give(0x1234).next() >> 16, 0x1234u);
  struct Case {
    const char* name;
    std::vector<BehaviorChoice> rows;
    std::uint32_t upper;
    std::size_t chosen;
  };
  // In the last case the weights add up to 33,767. A roll over that whole range would reach 33,766
  // and land in row 1, so the expected row 0 pins the limit on the roll.
  const Case cases[] = {
      {"roll 0 of 4", {{1, 3, 1}, {1, 1, 2}}, 0, 0},
      {"roll 2 of 4: just below 49,152", {{1, 3, 1}, {1, 1, 2}}, 49'151, 0},
      {"roll 3 of 4: from 49,152 on", {{1, 3, 1}, {1, 1, 2}}, 49'152, 1},
      {"roll 3 of 4: the top", {{1, 3, 1}, {1, 1, 2}}, 0xFFFF, 1},
      {"only kind 1 carries weight", {{2, 100, 1}, {1, 1, 2}}, 0xFFFF, 1},
      {"weights past 0x7FFF roll within it", {{1, 0x7FFF, 1}, {1, 1000, 2}}, 0xFFFF, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorldRandom random = about_to_give(c.upper);
    EXPECT_EQ(choose_power_up_row(c.rows, random), c.chosen);
  }
}

TEST(PowerUpRow, BadRowsAreRefusedBeforeTheGeneratorStepsAndEmptyOnesAfter) {
  struct Case {
    const char* name;
    std::vector<BehaviorChoice> rows;
    std::string error;
    bool stepped;
  };
  // An unusable kind is refused even beside a usable row. A list whose kind 1 rows weigh nothing
  // is a different failure: the weight 5 on kind 2 does not count.
  const Case cases[] = {
      {"nine rows", std::vector<BehaviorChoice>(9, {1, 1, 1}), "Type61 selector", false},
      {"kind 3", {{1, 1, 1}, {3, 1, 1}}, "Type61 selector", false},
      {"kind 4", {{4, 1, 1}}, "Type61 selector", false},
      {"kind 0", {{0, 1, 1}}, "Type61 selector", false},
      {"kind 14", {{14, 1, 1}}, "Type61 selector", false},
      {"no rows", {}, "Type61 empty selector", true},
      {"no weight", {{2, 5, 1}, {1, 0, 1}}, "Type61 empty selector", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorldRandom random{77};
    const auto chosen = choose_power_up_row(c.rows, random);
    ASSERT_FALSE(chosen.has_value());
    EXPECT_EQ(chosen.error(), c.error);
    // A second generator from the same seed, stepped once, gives the expected state, so a selector
    // that drew twice would fail as well.
    WorldRandom once{77};
    once.next();
    EXPECT_EQ(random.state, c.stepped ? once.state : 77u);
  }
}

TEST(PowerUpPublication, TheChosenProgramInitializesThePowerUpAndItsSurfaceBitsComeFromTheFlags) {
  entity::Entity power_up;
  power_up.entity_type = 61;
  WorldRandom random = about_to_give(0);
  const std::vector<BehaviorChoice> rows = {{1, 1, POWER_UP_CLASS}};
  ASSERT_TRUE(publish_power_up(power_up, rows, {}, 0x400000 | 0x1, random).has_value());
  // The surface bits must be known even where they are zero, or a later reader could not tell a
  // clear bit from an unresolved one.
  EXPECT_EQ(power_up.state_flags.known_mask & SURFACE_BITS, SURFACE_BITS);
  EXPECT_EQ(power_up.state_flags.value & SURFACE_BITS, 0x400000u);
  EXPECT_EQ(power_up.state_flags.value & 1u, 0u) << "only the surface bits come from the flags";
  ASSERT_NE(power_up.behavior_context.known_value(), nullptr);
}

TEST(PowerUpPublication, AProgramOutsideTheCatalogueLeavesThePowerUpUnpublished) {
  for (const std::uint32_t program : {25u, 256u, 0x4C74F8u}) {
    entity::Entity power_up;
    // Comparing the whole entity catches any field written before the program was refused.
    const entity::Entity before = power_up;
    WorldRandom random{5};
    const std::vector<BehaviorChoice> rows = {{1, 1, program}};
    const auto published = publish_power_up(power_up, rows, {}, 0, random);
    ASSERT_FALSE(published.has_value());
    EXPECT_EQ(published.error(), "Type61 selector");
    EXPECT_EQ(power_up, before);
  }
}

// The first world's power-up as its authored record prepares it.
struct AuthoredFixture {
  entity_collision_state::EntityTypeRuntimeMetadata metadata = testkit::metadata_from_entry(testkit::level_one_power_up_type());
  entity::Entity entity;
  AuthoredFixture() {
    entity.id = 36;
    entity.entity_type = 61;
    entity.allocation_handle = 3;
  }
  // The result refers to this fixture's entity and metadata: the tests see the publication in
  // `entity`, and spoiling the fixture afterwards still reaches the publisher. The fixture must
  // therefore outlive it.
  AuthoredPowerUp authored() {
    // The stamp holds 0x55 in its upper word and the entity id 36 in its lower one; entity_id
    // repeats that id.
    return {.entity = entity, .metadata = metadata, .record_type = 61, .record_subtype = 60,
            .stamp = std::uint64_t{0x55} << 32 | 36, .entity_id = 36, .flags = 0x200000, .initializer = {},
            .spawn_index = 7};
  }
};

TEST(AuthoredPowerUp, ThePublishedPowerUpCarriesItsRecordsKindAndLease) {
  AuthoredFixture f;
  WorldRandom random{5};
  ASSERT_TRUE(publish_authored_power_up(f.authored(), random).has_value());
  EXPECT_EQ(f.entity.power_up_kind, 60u);
  EXPECT_EQ(f.entity.power_up_owner, (ActorLease{std::uint64_t{0x55} << 32 | 36, 36}));
  // A placed power-up has no source actor, so the source fields are zero, and spawn_index 7 ties
  // it to its level record.
  const entity::PowerUpRecord placed{.state = entity::PowerUpRecord::PLACED_BY_LEVEL,
                                     .spawn_index = 7,
                                     .stamp = std::uint64_t{0x55} << 32 | 36,
                                     .entity_id = 36,
                                     .source_allocation = 0,
                                     .source_id = 0,
                                     .source_type = 0,
                                     .payload_word = 0,
                                     .position_raw = 0};
  EXPECT_EQ(f.entity.power_up_record, placed) << "placed by the level from its record";
  EXPECT_EQ(f.entity.state_flags.value & SURFACE_BITS, 0x200000u);
  ASSERT_NE(f.entity.behavior_context.known_value(), nullptr);
}

TEST(AuthoredPowerUp, ARecordThatDoesNotFitItsEntityIsRefusedUntouched) {
  struct Case {
    const char* name;
    std::function<void(AuthoredFixture&, AuthoredPowerUp&)> spoil;
  };
  // Each entry changes one fact of an otherwise acceptable set, in the entity, the metadata or the
  // authored values, so the refusal can be laid to that fact alone.
  const Case cases[] = {
      {"another type's record", [](AuthoredFixture&, AuthoredPowerUp& a) { a.record_type = 9; }},
      {"another id", [](AuthoredFixture&, AuthoredPowerUp& a) { a.entity_id = 37; }},
      {"not live", [](AuthoredFixture& f, AuthoredPowerUp&) { f.entity.live = 0; }},
      {"no allocation", [](AuthoredFixture& f, AuthoredPowerUp&) { f.entity.allocation_handle.reset(); }},
      {"flags beyond the surface bits", [](AuthoredFixture&, AuthoredPowerUp& a) { a.flags = 0x800000; }},
      {"already published", [](AuthoredFixture& f, AuthoredPowerUp&) { f.entity.power_up_kind = 51; }},
      {"already holding its record",
       [](AuthoredFixture& f, AuthoredPowerUp&) { f.entity.power_up_record = entity::PowerUpRecord{}; }},
      {"not the first world's power-up type", [](AuthoredFixture& f, AuthoredPowerUp&) { f.metadata.mass = 7; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AuthoredFixture f;
    AuthoredPowerUp authored = f.authored();
    c.spoil(f, authored);
    // Taken after the spoiling, so the comparison shows what the publisher did and not what the
    // case changed.
    const entity::Entity before = f.entity;
    WorldRandom random{5};
    const auto published = publish_authored_power_up(authored, random);
    ASSERT_FALSE(published.has_value());
    EXPECT_EQ(published.error(), AUTHORED_IDENTITY);
    EXPECT_EQ(f.entity, before);
    EXPECT_EQ(random.state, 5u);
  }
}

// A power-up is an explosion source, and authenticates under the store's
// lease, while its record names it: the level's on the very spawn record it
// was placed from, a dropped one on none. An unpublished power-up keeps no
// record and is neither.
TEST(PublishedPowerUp, IsAnExplosionSourceWhileItsRecordNamesIt) {
  struct Case {
    const char* name;
    std::function<void(entity::EntityManager&, entity::Entity&)> change;
    bool source;
    bool authenticates;
  };
  // Turns the placed power-up into a dropped one: the entity no longer claims a spawn record and
  // its own record names none. Both halves must change together, as the case that sets
  // creation_kind back to 1 shows.
  const auto dropped = [](entity::EntityManager&, entity::Entity& e) {
    e.creation_kind = 0;
    e.power_up_record->state = entity::PowerUpRecord::DROPPED;
    e.power_up_record->spawn_index.reset();
  };
  // The last case separates the two answers: entity and record still agree, so it stays a source,
  // but the store's lease word 0x56 no longer matches the 0x55 in its stamp.
  const Case cases[] = {
      {"as published", [](entity::EntityManager&, entity::Entity&) {}, true, true},
      {"dropped by an exploding actor", dropped, true, true},
      {"dropped, yet standing on a spawn record",
       [&](entity::EntityManager& s, entity::Entity& e) {
         dropped(s, e);
         e.creation_kind = 1;
       },
       false, false},
      {"placed, on another record", [](entity::EntityManager&, entity::Entity& e) { e.authored_spawn_index = 8; },
       false, false},
      {"placed, without a spawn record", [](entity::EntityManager&, entity::Entity& e) { e.creation_kind = 0; },
       false, false},
      {"not yet published", [](entity::EntityManager&, entity::Entity& e) { e.power_up_record.reset(); }, false,
       false},
      {"its record naming another", [](entity::EntityManager&, entity::Entity& e) { e.power_up_record->entity_id = 37; },
       false, false},
      {"another type-flag word", [](entity::EntityManager&, entity::Entity& e) { e.capability_flags = 65; }, false,
       false},
      {"not live", [](entity::EntityManager&, entity::Entity& e) { e.live = 0; }, false, false},
      {"under another epoch", [](entity::EntityManager& s, entity::Entity&) { s.lease_high_word = 0x56; }, true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AuthoredFixture f;
    // These make the entity agree with the record about to be written: spawn index 7 on both
    // sides, and the type-flag word of its metadata.
    f.entity.creation_kind = 1;
    f.entity.authored_spawn_index = 7;
    f.entity.capability_flags = f.metadata.capability_flags;
    WorldRandom random{5};
    ASSERT_TRUE(publish_authored_power_up(f.authored(), random).has_value());
    entity::EntityManager store;
    store.lease_high_word = 0x55;
    store.append_live_entity(f.entity);
    entity::Entity& e = *store.find_entity(36);
    c.change(store, e);
    EXPECT_EQ(published_power_up_describes(e), c.source);
    const auto profile = class49_death::source_profile(store, e);
    EXPECT_EQ(profile, c.source ? std::optional(class49_death::NativeExplosionSourceProfile{
                                      class49_death::SourceKind::PowerUp, 0})
                                : std::nullopt);
    EXPECT_EQ(allocation_authenticates(store, 36), c.authenticates);
    EXPECT_EQ(class49_death::allocation_authenticates(store, 36), c.authenticates);
  }
  EXPECT_TRUE(class49_death::authenticates_metadata({class49_death::SourceKind::PowerUp, 0}, AuthoredFixture{}.metadata));
}

}  // namespace qel_game::native_type61::power_up_publication_test
