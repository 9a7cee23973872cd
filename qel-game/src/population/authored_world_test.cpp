// The authored actors of campaign worlds, built from written levels through
// the level reader and the real spawn construction, with the families stood in
// for by the double.
#include "qel_game/population/authored_world.hpp"

#include <gtest/gtest.h>

#include "qel_core/fatal.hpp"
#include "testkit/level_one_types.hpp"
#include "testkit/authored_test_world.hpp"
#include "testkit/doubles/family_services.hpp"
#include "qel_game/population/instance_body.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::entity::authored_world_test {
namespace {

using qel_formats::levels::LevelDescriptor;
using qel_formats::world_random::WorldRandom;
using test_world::BAY_X;
using test_world::level_of;
using test_world::spawn;
using Error = FreshNewGameEntityConstructionError;
using Spawn = testkit::LevelDescWriter::Spawn;

constexpr std::uint32_t BELOW = state_bit::BELOW_SURFACE;
constexpr std::uint32_t ABOVE = state_bit::ABOVE_SURFACE;
constexpr std::uint16_t LAND_X = 0x5080;  // a cell of land at height 128 raw, the sea at 0

// Each test makes its own World, changes what its case needs and only then builds, because
// context() reads the two switches and takes the addresses at the time of the call. The level is
// built from `types`, so a test gives a type another record by overwriting its element there.
struct World {
  qel_formats::terrain::TerrainGrid terrain = test_world::land_with_bay();
  std::vector<EntityTypeRuntimeMetadata> types = test_world::authored_types(130);
  FamilyServicesDouble families;
  WorldRandom random{7};
  std::uint8_t slots = 0;
  bool with_terrain = true;
  bool with_query = true;

  // The context points into this World, so it must not outlive it. A switch that is off leaves its
  // member as the context's own default.
  WorldConstructionContext context() {
    WorldConstructionContext w;
    if (with_query) {
      // The answer is twice the model number, so a word found in a result can be traced to its
      // model: 13 gives 26 and 64 gives 128.
      w.model_query = [](std::uint32_t model) -> std::optional<std::int16_t> {
        if (model == 99) return std::nullopt;  // a model that is not loaded
        return static_cast<std::int16_t>(model * 2);
      };
    }
    if (with_terrain) w.terrain = &terrain;
    w.families = &families;
    return w;
  }
  // Goes through the manager's level entry with a new world's provenance, world 2 and tick 0, so
  // no WorldFx is needed; the World's own random source and slot byte take its place.
  std::expected<EntityManager, Error> build(const LevelDescriptor& level) {
    ConstructionProvenance provenance;
    provenance.kind = ProvenanceKind::Fresh;
    provenance.world_index = 2;
    return EntityManager::from_level_with_type_metadata_and_provenance(
        level, types, context(), provenance, TickWithWorldFx{0, {random, slots}}, nullptr);
  }
  std::expected<EntityManager, Error> build(const Spawn& s) { return build(level_of({s})); }
  // A build that succeeds gives the word "built", so a case that should have failed shows up as a
  // plain text mismatch and the missing error is never read.
  std::string failure(const Spawn& s) {
    auto built = build(s);
    return built ? std::string("built") : built.error().debug();
  }
};

// Compares the whole debug text, so a right reason under a wrong spawn index still fails.
std::string native_failure(std::uint64_t index, std::string_view reason) {
  return Error::native_actor(index, std::string(reason)).debug();
}

// Every level here holds one record, yet its spawn index is 17. The expected error names 17, so
// the number has to come from the record and not from its place in the level.
TEST(AuthoredWorld, DispatchFailuresThroughTheLevelReader) {
  struct Case {
    const char* name;
    Spawn record;
    // Run on the new World before the build. The lambdas capture nothing, which is what lets them
    // convert to a plain function pointer.
    void (*change)(World&);
    std::string reason;
  };
  const auto nothing = [](World&) {};
  // Most changes copy another type's record over the one under test: type 43 gets the record of
  // type 42 to gain a steering slot, and type 7 that of type 35 to lose it. Cutting the list to
  // 112 leaves types 0 to 111, so 121 has no record at all.
  const Case cases[] = {
      {"a person over the sea", spawn(9, 17, BAY_X, 0, 0x4000), nothing,
       "Type9 constructor requires current wave surface"},
      {"type 123 over the sea", spawn(123, 17, BAY_X, 0, 0x4000), nothing,
       "Type123 constructor requires current wave surface"},
      {"type 43 with a steering slot", spawn(43, 17, LAND_X, 0, 0x4000),
       [](World& w) { w.types[43] = w.types[42]; }, "unexpected Type43 Sub-D allocation"},
      {"type 35 with a steering slot", spawn(35, 17, LAND_X, 0, 0x4000),
       [](World& w) { w.types[35] = w.types[34]; }, "unexpected Type35 Sub-D allocation"},
      {"type 83 with a steering slot", spawn(83, 17, LAND_X, 0, 0x4000),
       [](World& w) { w.types[83] = w.types[82]; }, "unexpected Type83 Sub-D allocation"},
      {"no record of the type", spawn(121, 17, LAND_X, 0, 0x4000), [](World& w) { w.types.resize(112); },
       "missing type metadata"},
      {"no terrain", spawn(12, 17, LAND_X, 0, 0x4000), [](World& w) { w.with_terrain = false; },
       "missing constructor terrain"},
      {"a person without steering", spawn(7, 17, LAND_X, 0, 0x4000),
       [](World& w) { w.types[7] = w.types[35]; }, "missing person Sub-D allocation"},
      {"a fish without steering", spawn(124, 17, LAND_X, 0, 0x4000),
       [](World& w) { w.types[124] = w.types[35]; }, "missing fish Sub-D allocation"},
      {"a cleansing vehicle with an override", spawn(49, 17, LAND_X, 0, 0x4000).override_flags({0, 1, 0}),
       nothing, "unsupported Type49 authored override"},
      {"a turret with a model of its own", spawn(92, 17, LAND_X, 0, 0x4000).model(5), nothing,
       "E/L gun turret: Identity"},
      {"a boulder without its model bits", spawn(27, 17, LAND_X, 0, 0x4000),
       [](World& w) {
         // Nine behaviour choices are more than an initializer takes: only
         // bit 2 of the state is known.
         testkit::CollisionSpec unsettled = test_world::authored_type(27);
         unsettled.trailer.assign(9, {1, 1, test_world::STATIONARY});
         // A list of 28 is the shortest that has an element 27. Only that element is taken, so the
         // other types of the World keep their records.
         w.types[27] = test_world::authored_types(28, {{27, unsettled}})[27];
       },
       "Rolling Boulder model slot"},
  };
  for (const Case& c : cases) {
    World w;
    c.change(w);
    EXPECT_EQ(w.failure(c.record), native_failure(17, c.reason)) << c.name;
  }
}

// The level format holds at most 1,000 records: a test world of more is
// refused by the reader with its reason, not handed on half-read.
TEST(AuthoredWorld, ATestLevelOfMoreRecordsThanALevelHoldsIsRefusedPlainly) {
  // The records all carry spawn index 0, and the reader accepts that: only their number matters
  // here. Exactly 1,000 must still be read, which fixes the limit from below before one more is
  // added.
  std::vector<Spawn> records(1000, spawn(9, 0, LAND_X, 0, 0x4000));
  EXPECT_EQ(level_of(records).entities.size(), 1000u);
  records.push_back(spawn(9, 0, LAND_X, 0, 0x4000));
  // Caught by hand because the message is checked as well as the exception's type.
  try {
    (void)level_of(records);
    ADD_FAILURE() << "1,001 records were read back";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("unreasonable counts: sub_count=1001"), std::string::npos) << e.what();
  }
}

// The prefix names the family and not always the actor's own type: type 33 reports as "Type30" and
// type 77 as "Type76-family", while a person's prefix does carry the type, as in "person 78". Type
// 61 has no prefix, so its family's text arrives unchanged.
TEST(AuthoredWorld, AFamilyErrorCarriesItsFamilysPrefix) {
  struct Case {
    std::uint32_t type;
    std::string error;
    std::string reason;
  };
  const Case cases[] = {
      {38, "Identity", "Type38: Identity"},
      {121, "Identity", "Type121: Identity"},
      {3, "Placement", "Rolling Boulder: Placement"},
      {6, R"(Runtime("base"))", R"(Main Base: Runtime("base"))"},
      {78, "Identity", "person 78: Identity"},
      {9, "Metadata", "Type9: Metadata"},
      {116, "Identity", "worker: Identity"},
      {14, "SubGRuntimeUnavailable", "flyer: SubGRuntimeUnavailable"},
      {22, "Swim", "fish: Swim"},
      {33, "Identity", "Type30: Identity"},
      {35, "Identity", "Type35: Identity"},
      {54, "Metadata", "class0: Metadata"},
      {61, "Type61 empty selector", "Type61 empty selector"},
      {125, "Identity", "working factory: Identity"},
      {77, "Identity", "Type76-family: Identity"},
      {104, "Identity", "E/L gun turret: Identity"},
      {123, "Identity", "Type123: Identity"},
  };
  for (const Case& c : cases) {
    World w;
    // The double keys its errors by entity type, so the error meets the build only if the record
    // really reaches that type's family.
    w.families.authored_errors[c.type] = c.error;
    EXPECT_EQ(w.failure(spawn(c.type, 4, LAND_X, 0, 0x4000)), native_failure(4, c.reason)) << c.type;
  }
}

// The double logs its calls in the order they come, so the comparison also proves that the
// families are called in record order and that no call is added or left out.
TEST(AuthoredWorld, WhatEachFamilyIsHanded) {
  World w;
  // The heights pick the water bits expected below: 300 is above the sea at 0, -200 over the bay
  // is below it, and 0 gives neither bit. Only the boulder's call carries a model header word.
  auto built = w.build(level_of({spawn(38, 0, LAND_X, 300, 0x4000), spawn(3, 1, LAND_X, 0, 0x4000),
                                 spawn(14, 2, LAND_X, 0, 0x4000), spawn(124, 3, BAY_X, -200, 0x4000),
                                 spawn(104, 4, LAND_X, 300, 0x4000), spawn(83, 5, LAND_X, 0, 0x4000)}));
  ASSERT_TRUE(built) << built.error().debug();
  using enum AuthoredFamily;
  using Call = FamilyServicesDouble::FamilyCall;
  // The sea is at 0: the records at 0 are on it. The boulder shows model 13
  // (in every slot), whose header word the query gives as 26; the turret is
  // variant 7.
  EXPECT_EQ(w.families.family_calls, (std::vector<Call>{
                                         {Type38Family, 38, ABOVE, true, true, std::nullopt, 0},
                                         {RollingBoulder, 3, 0, false, true, 26, 0},
                                         {Flyer, 14, 0, false, true, std::nullopt, 0},
                                         {Fish, 124, BELOW, true, true, std::nullopt, 0},
                                         {GunTurret, 104, ABOVE, false, true, std::nullopt, 7},
                                         {PortableRadar, 83, 0, true, false, std::nullopt, 0},
                                     }));
}

// The land cases differ only in height, -1, 0 and 1, and each gives another result, so it is the
// sea level and not the ground that the spawn is measured against.
TEST(AuthoredWorld, TheSuccessTailMakesTheWaterStateKnown) {
  struct Case {
    std::uint16_t x;
    std::int16_t y;
    std::uint32_t water;
  };
  // Sea level 0; over the bay the still sea, since the level's waves are off.
  const Case cases[] = {{LAND_X, -1, BELOW}, {LAND_X, 0, 0}, {LAND_X, 1, ABOVE}, {BAY_X, -1, BELOW}};
  for (const Case& c : cases) {
    World w;
    auto built = w.build(spawn(12, 0, c.x, c.y, 0x4000));
    ASSERT_TRUE(built) << built.error().debug();
    const Entity& e = built->entities().back();
    // The mask is checked apart from the value because at height 0 both bits are clear: the value
    // alone could not tell "known to be clear" from "not known".
    EXPECT_EQ(e.state_flags.known_mask & (BELOW | ABOVE), BELOW | ABOVE) << c.y;
    EXPECT_EQ(e.state_flags.value & (BELOW | ABOVE), c.water) << c.y;
  }
}

// An authored body prepared for a spawn, as the spawn construction hands it over.
Entity prepared(const World& w, const qel_formats::levels::EntitySpawn& record, std::uint32_t id) {
  // The test chooses the id and gives no allocation handle. The entity takes its type, position
  // and initializer word from the record, so a test that wants a mismatch has to change the entity
  // afterwards.
  const auto f = qel_formats::levels::spawn_fields(record);
  Entity e;
  spawn_instance_body(e, id, std::nullopt, &w.types[f.entity_type], &w.terrain, f.entity_type, {f.x, f.y, f.z},
                      f.initializer_word, w.types[f.entity_type].model_slots);
  e.creation_kind = 1;
  e.authored_spawn_index = f.spawn_index;
  e.heading = hover::radians_from_heading_word(f.pose[0]);
  // The second pose word goes in the low half and the third in the high half: 7 and 9 give
  // 0x00090007. The third is widened before the shift, since a 16-bit word of 0x8000 or more would
  // otherwise be shifted into the sign bit of an int.
  e.attitude = std::uint32_t{f.pose[1]} | std::uint32_t{f.pose[2]} << 16;
  return e;
}

// Calls the publication directly, without the level build, so a test can alter the entity in
// between. A steering allocation is passed unless the test says otherwise; the class-zero and
// turret tests pass none.
std::expected<void, std::string> publish(World& w, EntityManager& m, Entity e,
                                         const qel_formats::levels::EntitySpawn& record,
                                         std::optional<SubDAllocation> sub_d = SubDAllocation{}) {
  // The context keeps only the query's address, so the query needs a local that lives until the
  // call returns. With the switch off the pointer is still set, but the function it points to is
  // empty.
  const ConstructorModelQuery query = w.context().model_query;
  const authored_world::AuthoredConstructionContext context{&query, &w.terrain, &w.families};
  // Read before the call because the order in which arguments are evaluated is not fixed: the
  // entity might already have been moved from when the type is looked up.
  const std::uint32_t type = e.entity_type;
  return authored_world::publish_native_authored_actor(m, std::move(e), &w.types[type], record, context, 0, false,
                                                       sub_d, {w.random, w.slots});
}

TEST(AuthoredWorld, KnownWaterStateBitsKeepTheirValues) {
  World w;
  const LevelDescriptor level = level_of({spawn(12, 0, LAND_X, 300, 0x4000)});
  EntityManager m;
  Entity e = prepared(w, level.entities[0], 5);
  // Gives the entity a state its height contradicts. At 300 over a sea at 0 the comparison yields
  // bit 22 alone, so finding bit 21 set afterwards proves that it was kept.
  e.state_flags.known_mask |= BELOW;
  e.state_flags.value |= BELOW;
  e.state_flags.known_mask &= ~ABOVE;
  ASSERT_TRUE(publish(w, m, e, level.entities[0]));
  // Above the sea, but bit 21 was known set: it stays, and bit 22 takes the
  // flag of the comparison only where it was not known.
  EXPECT_EQ(m.entities().back().state_flags.value & (BELOW | ABOVE), BELOW | ABOVE);
}

// The receipts must come out in record order, with the person of type 7 between the two leaving no
// gap or zero entry.
TEST(AuthoredWorld, PeopleQueueTheirReceiptsAndFactoriesSettleTheirPairState) {
  World w;
  w.families.authored_receipts[86] = 0xABCD00000001;
  w.families.authored_receipts[123] = 0xABCD00000002;
  auto built = w.build(level_of({spawn(86, 0, LAND_X, 0, 0x4000), spawn(7, 1, LAND_X, 0, 0x4000),
                                 spawn(123, 2, LAND_X, 0, 0x4000), spawn(66, 3, LAND_X, 0, 0x4000)}));
  ASSERT_TRUE(built) << built.error().debug();
  // Type 7 has no receipt and adds none.
  EXPECT_EQ(built->attract_attention_receipts, (std::vector<std::uint64_t>{0xABCD00000001, 0xABCD00000002}));
  // The last record is the factory. Its word must be known to be empty, which is a different state
  // from not being known.
  EXPECT_EQ(built->entities().back().pair_callbacks.second_word, RetailOptional<std::uint32_t>::known(std::nullopt));
  // The first entity, a person, is the counter-check: the pair state is not settled for every
  // actor.
  EXPECT_NE(built->entities()[0].pair_callbacks.second_word, RetailOptional<std::uint32_t>::known(std::nullopt));
}

TEST(AuthoredWorld, AnOrdinaryPersonJoinsTheInitialPeople) {
  World w;
  // A person is built only from the people's own level-one record.
  w.types[9] = testkit::metadata_from_entry(testkit::level_one_person_type());
  auto built = w.build(level_of({spawn(9, 0, LAND_X, 0, 0x4000)}));
  ASSERT_TRUE(built) << built.error().debug();
  ASSERT_EQ(built->initial_people_records.size(), 1u);
  // The people's record refers to its person by entity id, so the id must match that of the stored
  // entity.
  EXPECT_EQ(built->initial_people_records[0].entity_id, built->entities().back().id);
}

TEST(AuthoredWorld, ClassZeroActorsKeepTheirRuntimeOnce) {
  World w;
  const LevelDescriptor level = level_of({spawn(54, 0, LAND_X, 0, 0x4000)});
  EntityManager m;
  // The manager is kept for both publications, since the second must meet the runtime that the
  // first left under id 5.
  ASSERT_TRUE(publish(w, m, prepared(w, level.entities[0], 5), level.entities[0], std::nullopt));
  EXPECT_TRUE(m.class0_runtimes.contains(5));
  EXPECT_EQ(m.entities().back().pair_callbacks.second_word, RetailOptional<std::uint32_t>::known(std::nullopt));
  // A second actor under the same id is refused and the first is left alone.
  const auto second = publish(w, m, prepared(w, level.entities[0], 5), level.entities[0], std::nullopt);
  EXPECT_EQ(second, std::unexpected(std::string("class0 allocation already published")));
  EXPECT_EQ(m.entities().size(), 1u);
}

// The change is made for a type 54 actor whose host class the double reports as 38. An empty slot
// is no failure: the change is still asked for, with word 0. A word that cannot be found stops the
// publication before the change is asked for.
TEST(AuthoredWorld, ClassThirtyEightActorsChangeTheSeaLevelByTheirModel) {
  struct Case {
    const char* name;
    void (*change)(World&, Entity&);
    std::optional<std::string> failure;
    // The words the double was asked to apply. The refused change is logged too, so its case
    // expects 128 although nothing is stored.
    std::vector<std::int16_t> header_words;
  };
  const Case cases[] = {
      {"its model loaded", [](World&, Entity&) {}, std::nullopt, {64 * 2}},
      {"no model in the slot", [](World&, Entity& e) { e.model_slots = std::array<std::optional<std::uint16_t>, 4>{}; }, std::nullopt, {0}},
      {"model bits unknown", [](World&, Entity& e) { e.state_flags.known_mask &= ~0x6000u; },
       "class38 active model slot", {}},
      {"no query", [](World& w, Entity&) { w.with_query = false; }, "class38 model header08", {}},
      {"the model not loaded", [](World&, Entity& e) { e.model_slots.fill(99); }, "class38 model header08", {}},
      {"the change refused", [](World& w, Entity&) { w.families.living_sea_level_error = "Runtime"; },
       "class38: Runtime", {64 * 2}},
  };
  for (const Case& c : cases) {
    World w;
    w.families.class0_host_classes[54] = 38;
    const LevelDescriptor level = level_of({spawn(54, 0, LAND_X, 0, 0x4000)});
    Entity e = prepared(w, level.entities[0], 5);
    // Has to stand between the two calls: the entity must exist before a case can alter it, and
    // publish() reads the query switch and the double's error when it runs.
    c.change(w, e);
    EntityManager m;
    const auto published = publish(w, m, e, level.entities[0], std::nullopt);
    EXPECT_EQ(published.has_value(), !c.failure) << c.name;
    if (c.failure) {
      EXPECT_EQ(published.error(), *c.failure) << c.name;
    }
    EXPECT_EQ(m.entities().size(), c.failure ? 0u : 1u) << c.name;
    // A failure must leave neither the entity nor a runtime, or a later actor under the same id
    // would be refused as already published.
    EXPECT_EQ(m.class0_runtimes.size(), c.failure ? 0u : 1u) << c.name;
    EXPECT_EQ(w.families.living_sea_level_words, c.header_words) << c.name;
  }
}

TEST(AuthoredWorld, ATurretMovedAfterItsPreparationIsRefused) {
  World w;
  const LevelDescriptor level = level_of({spawn(96, 0, LAND_X, 0, 0x4000).pose(0x1000, 0, 0)});
  // The pass with no turn is the control: the same record is accepted, so the refusal at 0.001 can
  // only come from the changed heading.
  for (float turn : {0.0f, 0.001f}) {
    EntityManager m;
    Entity e = prepared(w, level.entities[0], 5);
    e.heading = hover::radians_from_heading_word(0x1000) + turn;
    const auto published = publish(w, m, e, level.entities[0], std::nullopt);
    if (turn == 0.0f) {
      EXPECT_TRUE(published) << published.error();
    } else {
      EXPECT_EQ(published, std::unexpected(std::string("E/L gun turret: Identity")));
    }
  }
}

TEST(AuthoredWorld, ATypeWithoutAFamilyIsAFatalStop) {
  World w;
  const LevelDescriptor level = level_of({spawn(4, 0, LAND_X, 0, 0x4000)});
  EntityManager m;
  // Type 4 has a record in the World's list, so the stop comes from the missing family and not
  // from missing metadata.
  EXPECT_THROW((void)publish(w, m, prepared(w, level.entities[0], 5), level.entities[0]), qel_core::FatalStop);
  // The missing metadata is told first, for any type.
  const authored_world::AuthoredConstructionContext context{nullptr, &w.terrain, &w.families};
  // Called without the helper, which always passes the address of a record and so cannot pass
  // null.
  EXPECT_EQ(authored_world::publish_native_authored_actor(m, Entity{}, nullptr, level.entities[0], context, 0, false,
                                                          std::nullopt, {w.random, w.slots}),
            std::unexpected(std::string("missing type metadata")));
}

TEST(AuthoredWorld, TheProvenanceOfANewAndARestoredWorld) {
  const LevelDescriptor level = level_of({});
  authored_world::SavedWorldSnapshot save;
  save.position = {0x1234, -5, 0x5678};
  save.velocity_raw = {1, -2, 3};
  save.heading_word = 0x4000;
  save.pitch_word = 7;
  save.roll_word = 9;
  save.state_words = {11, 12};
  // The word sits at the index of the world the save was made in, 5, while the world being built
  // is 4. Reading 3 back below proves that the save's index is the one used.
  save.world_words[5] = 3;
  save.world_index = 5;
  save.selection_count = 2;

  authored_world::AuthoredWorld fresh;
  // Every bit but bit 0 is set, so a test of the whole byte against zero would wrongly take this
  // world for a restored one.
  fresh.kind_byte = 0xFE;  // bit 0 clear
  fresh.level = &level;
  fresh.world_index = 4;
  fresh.completed_world_word = 1;
  fresh.player_mode = 5;
  fresh.attract_craft = {1, 2, {3, 4, 5}, 6};
  fresh.arrival_present = 1;
  // Read from the low end in 16-bit words: x 0x0100, y 0x0200, z 0x0300, and the heading word
  // 0x8000 on top.
  fresh.arrival_point = 0x8000'0300'0200'0100;
  fresh.snapshot = &save;  // not read for a new world
  const ConstructionProvenance p = authored_world::authored_world_provenance(fresh);
  EXPECT_EQ(p.kind, ProvenanceKind::Fresh);
  EXPECT_EQ(p.world_index, 4u);
  EXPECT_EQ(p.saved_player.completed_world_word, 1u);
  EXPECT_EQ(p.saved_player.position, RawPosition{});
  EXPECT_EQ(p.player_mode, 5u);
  EXPECT_EQ(p.attract_craft, fresh.attract_craft);
  EXPECT_EQ(p.arrival, (ArrivalPoint{{0x100, 0x200, 0x300}, 0x8000}));
  // The point itself stays non-zero, so the flag alone decides whether there is an arrival.
  fresh.arrival_present = 0;
  EXPECT_FALSE(authored_world::authored_world_provenance(fresh).arrival);

  // Copied after the arrival flag was cleared and with player mode 5 still in it. The arrival
  // expected below therefore comes from the save, and the mode of 3 replaces the one handed over.
  authored_world::AuthoredWorld restored = fresh;
  restored.kind_byte = 0x01;
  const ConstructionProvenance r = authored_world::authored_world_provenance(restored);
  EXPECT_EQ(r.kind, ProvenanceKind::Restored);
  EXPECT_EQ(r.player_mode, 3u);
  EXPECT_EQ(r.world_index, 4u);
  EXPECT_EQ(r.saved_player.position, save.position);
  EXPECT_EQ(r.saved_player.velocity_raw, save.velocity_raw);
  EXPECT_EQ(r.saved_player.heading_word, 0x4000);
  EXPECT_EQ(r.saved_player.pitch_roll_words, 0x00090007u);
  EXPECT_EQ(r.saved_player.state_words, (std::array<std::uint32_t, 2>{11, 12}));
  EXPECT_EQ(r.saved_player.completed_world_word, 3u);
  EXPECT_EQ(r.saved_player.selection_count, 2);
  EXPECT_EQ(r.arrival, (ArrivalPoint{save.position, 0x4000}));
  // A save made in a world past the 37 it keeps words for has none.
  save.world_index = 37;
  // The restored world points at the same save, so the new index is seen without building it
  // again. Index 37 is one past the last word, 36, and must give 0 and not a read beyond the
  // array.
  EXPECT_EQ(authored_world::authored_world_provenance(restored).saved_player.completed_world_word, 0u);
}

// The kind byte is left at 0, so this is a new world and needs no save.
TEST(AuthoredWorld, FromAuthoredWorldBuildsTheWholeStore) {
  World w;
  const LevelDescriptor level = level_of({spawn(12, 0, LAND_X, 0, 0x4000), spawn(60, 1, LAND_X, 0, 0x4000)});
  authored_world::AuthoredWorld world;
  // The world borrows the level, the type list and the terrain, so all of them must live until the
  // build returns.
  world.level = &level;
  world.metadata = w.types;
  world.world = w.context();
  world.world_index = 3;
  world_fx::WorldFx fx;
  auto built = authored_world::from_authored_world(world, fx);
  ASSERT_TRUE(built) << built.error().debug();
  ASSERT_EQ(built->entities().size(), 2u);
  // World 3 starts its handles at 3 * 1024 = 3072, and the first actor gets 3073.
  EXPECT_EQ(built->entities()[0].allocation_handle, 3 * 1024 + 1);  // the craft's handle stays taken
  // Type 60 is in the store as well but not in this list: it is built without a call to a family.
  EXPECT_EQ(w.families.authored_types, std::vector<std::uint32_t>{12});
  EXPECT_EQ(fx.constructor_counter, 2);  // both types steer
}

}  // namespace
}  // namespace qel_game::entity::authored_world_test
