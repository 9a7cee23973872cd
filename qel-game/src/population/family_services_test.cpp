#include "qel_game/population/family_services.hpp"

#include <gtest/gtest.h>

#include "qel_game/families/intro2_flyers/family.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/flyer_birth_world.hpp"
#include "qel_game/population/authored_world.hpp"
#include "qel_game/population/in_play_construction.hpp"
#include "testkit/authored_test_world.hpp"
#include "testkit/four_choice_world.hpp"
#include "testkit/ground_family_types.hpp"
#include "testkit/worker_world.hpp"

namespace qel_game::entity::family_services_test {

// The construction's query reaches the audited rows: the constructor model
// slot stands for the dying state, unknown when the slot is.
TEST(ShippedFamilyServices, SpawnsTakeTheirAuditedPairState) {
  struct Case {
    const char* name;
    AuthoredPairQuery query;
    std::uint8_t stage;
    std::uint8_t mode;
  };
  const auto person = [](bool first_world, std::optional<std::uint8_t> slot) {
    return AuthoredPairQuery{.fresh_level_one = first_world,
                             .spawn_index = 22,
                             .entity_type = 9,
                             .model_slot = slot,
                             .model = 558,
                             .pose = {},
                             .preset = std::nullopt};
  };
  const Case cases[] = {
      {"the first world's clean person", person(true, 0), 1, 0},
      {"its model slot unknown", person(true, std::nullopt), 3, 2},
      {"dying", person(true, 1), 3, 2},
      {"another world", person(false, 0), 3, 2},
  };
  ShippedFamilyServices services;
  for (const Case& c : cases) {
    const AuthoredPairState state = services.audited_first_world_authored_pair_state(c.query);
    EXPECT_EQ(state.pair_class, c.stage) << c.name;
    EXPECT_EQ(state.pair_mode, c.mode) << c.name;
  }
}

// A flyer built without a spawn record (a hive's child, a peer's craft, the
// attract craft) is born by the flyer family under the store's lease of its
// id: it carries its flyer body, counts among the world's births without a
// spawn and is the scheduler's to adopt. A refusal names its variant and
// leaves the body as it was.
TEST(ShippedFamilyServices, ANativeFlyerIsBornByTheFlyerFamily) {
  constexpr std::uint32_t NO_SPAWN = 14;
  ShippedFamilyServices services;
  world_fx::WorldFx fx;
  std::uint8_t sub_d_slots = 0;
  const WorldFxAccess access{fx.random, sub_d_slots, &fx};

  testkit::FlyerBirthWorld world;
  const EntityTypeRuntimeMetadata& flyer_type = world.store.type_metadata[15];
  Entity flyer = testkit::FlyerBirthWorld::blank(15, 5);
  EXPECT_TRUE(services.authenticate_native_flyer_metadata(15, flyer_type));
  EXPECT_FALSE(services.authenticate_native_flyer_metadata(87, flyer_type));
  EXPECT_TRUE(services.authenticate_native_flyer_body(flyer, 5, flyer_type));
  EXPECT_FALSE(services.authenticate_native_flyer_body(flyer, 6, flyer_type));

  const std::uint64_t lease = world.store.actor_lease(5);
  ASSERT_TRUE(services.publish_native_flyer(flyer, lease, flyer_type, NO_SPAWN, access));
  ASSERT_TRUE(flyer.flyer_body);
  const intro2_flyers::FlyerBirthProvenance unspawned = intro2_flyers::NativeFlyerBirth{std::nullopt, lease, 5};
  EXPECT_EQ(flyer.flyer_body->birth.provenance, unspawned);
  EXPECT_EQ(fx.native_flyer_births, 1);
  EXPECT_TRUE(intro2_flyers::adopt_published_flyer_owner(flyer));
  // Born once: a second birth of the same body is refused.
  const Entity born = flyer;
  EXPECT_EQ(services.publish_native_flyer(flyer, lease, flyer_type, NO_SPAWN, access).error(), "EntityIdentityMismatch");
  EXPECT_EQ(flyer, born);

  // A craft record without its flight table is not one the flyer code flies.
  testkit::CollisionSpec grounded = testkit::flyer_collision_type(46);
  grounded.components.erase('G');
  testkit::FlyerBirthWorld craftless({{46, grounded}});
  const EntityTypeRuntimeMetadata& craft_type = craftless.store.type_metadata[46];
  EXPECT_FALSE(services.authenticate_native_flyer_metadata(46, craft_type));
  Entity craft = testkit::FlyerBirthWorld::blank(46, 7);
  const Entity built = craft;
  EXPECT_EQ(services.publish_native_flyer(craft, craftless.store.actor_lease(7), craft_type, NO_SPAWN, access).error(),
            "MetadataMismatch");
  EXPECT_EQ(craft, built);
  EXPECT_EQ(fx.native_flyer_births, 1);
}

}  // namespace qel_game::entity::family_services_test

namespace qel_game::entity {
namespace {

// A worker's spawn record is born through the shipped services when its type
// carries the worker's own record, its birth left for the scheduler; a type
// of another record refuses the birth (the world does not start), leaving
// the body as it was built and the generator unmoved.
TEST(ShippedFamilyServices, AWorkersSpawnRecordIsBornOnlyOfTheWorkersOwnRecord) {
  struct Case {
    const char* what;
    bool own_record;
  };
  for (const Case c : {Case{"the worker's own record", true}, Case{"the first world's other record", false}}) {
    testkit::WorkerWorld w;
    const EntityTypeRuntimeMetadata metadata =
        c.own_record ? w.store.type_metadata[8] : testkit::metadata_from_entry(testkit::level_one_worker_type());
    constexpr std::uint32_t ID = 4;
    constexpr std::uint16_t X = 0x8000, Z = 0x8000;
    Entity body;
    spawn_instance_body(body, ID, std::nullopt, &metadata, &w.terrain, 8,
                        RawPosition{X, w.terrain.bilinear_height_raw(X, Z), Z}, 0, metadata.model_slots);
    body.live = 1;
    body.creation_kind = 1;
    body.authored_spawn_index = ID;
    const Entity blank = body;
    const qel_formats::levels::EntitySpawn spawn{};
    std::uint8_t slots = 0;
    const AuthoredFamilyRecord record{.family = AuthoredFamily::Worker,
                                      .entity = body,
                                      .allocation_identity = w.store.actor_lease(ID),
                                      .entity_id = ID,
                                      .metadata = metadata,
                                      .terrain = w.terrain,
                                      .spawn = spawn,
                                      .creation = std::nullopt,
                                      .surface_bits = 0,
                                      .sub_d_allocation = in_play_construction::allocate_sub_d(&metadata, slots),
                                      .model_header_word = std::nullopt,
                                      .turret_variant = 0,
                                      .initializer_set = false,
                                      .entities = w.store.entities(),
                                      .entity_search_words = {},
                                      .random = nullptr,
                                      .effects = nullptr};
    const auto generator = w.world.world_fx.random.state;
    const auto published = shipped_family_services().publish_authored_family(
        record, authored_world::world_fx_access(w.world.world_fx));
    if (!c.own_record) {
      ASSERT_FALSE(published) << c.what << ": a worker of another record is never built blank";
      EXPECT_EQ(published.error(), "Runtime(canonical worker metadata)") << c.what;
      EXPECT_FALSE(body.intro2_type8_runtime) << c.what;
      EXPECT_FALSE(body.pending_birth) << c.what;
      EXPECT_EQ(body.health_state, blank.health_state) << c.what;
      EXPECT_EQ(w.world.world_fx.random.state, generator) << c.what;
      continue;
    }
    ASSERT_TRUE(published) << c.what << ": " << published.error();
    ASSERT_TRUE(body.intro2_type8_runtime) << c.what;
    EXPECT_EQ(body.intro2_type8_runtime->origin, intro2_type8::Type8ConstructionOrigin::Native);
    EXPECT_TRUE(body.intro2_type8_runtime->birth_pending);
    EXPECT_NE(w.world.world_fx.random.state, generator) << "the birth draws";
    ASSERT_TRUE(body.pending_birth);
    EXPECT_EQ(*body.pending_birth, (ActorLease{w.store.actor_lease(ID), ID}));
    const auto graph = Intro2Type8Owner::published_graph(body);
    ASSERT_TRUE(graph);
    EXPECT_EQ(graph->kind, intro2_type8::TaskKind::Wander) << "no factory in its reach";
    EXPECT_TRUE(Intro2Type8Owner::take_birth(body));
    EXPECT_FALSE(Intro2Type8Owner::take_birth(body)) << "a birth is taken once";
  }
}

// A fresh campaign level of the one spawn record, built through the shipped
// families over `terrain` with `types`, its generator `fx`'s.
std::expected<EntityManager, FreshNewGameEntityConstructionError> build_level_of(
    const testkit::LevelDescWriter::Spawn& record, const std::vector<EntityTypeRuntimeMetadata>& types,
    const qel_formats::terrain::TerrainGrid& terrain, world_fx::WorldFx& fx) {
  WorldConstructionContext world;
  world.terrain = &terrain;
  ConstructionProvenance provenance;
  provenance.kind = ProvenanceKind::Fresh;
  provenance.world_index = 2;
  return EntityManager::from_level_with_type_metadata_and_provenance(
      test_world::level_of({record}), types, world, provenance, TickWithWorldFx{0, authored_world::world_fx_access(fx)},
      nullptr);
}

// A level's diver-worker (type 7) is born of its spawn record as the other
// four-choice persons are: its root chosen, its birth left for the
// scheduler. A type of another record refuses the birth, and the level does
// not start.
TEST(ShippedFamilyServices, ALevelsDiverIsBornAFourChoicePersonAndAnotherRecordStopsTheLevel) {
  constexpr std::uint32_t DIVER = 7;
  constexpr std::uint16_t X = 0x8080, Z = 0x8080;
  struct Case {
    const char* what;
    void (*change)(EntityTypeRuntimeMetadata& diver, const std::vector<EntityTypeRuntimeMetadata>& types);
    const char* refusal;  // none: born
  };
  const Case cases[] = {
      {"the diver's own record", [](auto&, const auto&) {}, nullptr},
      {"a person's record", [](auto& diver, const auto& types) { diver = types[78]; },
       "person 7: Runtime(canonical person metadata)"},
      {"another mass", [](auto& diver, const auto&) { diver.mass = 11; },
       "person 7: Runtime(canonical person metadata)"},
      {"no behaviour rows", [](auto& diver, const auto&) { diver.initializer.reset(); },
       "person 7: Runtime(initializer)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::FourChoiceWorld w;
    std::vector<EntityTypeRuntimeMetadata> types = w.store.type_metadata;
    c.change(types[DIVER], types);
    world_fx::WorldFx fx;
    fx.random.state = 5;
    const auto built = build_level_of(test_world::spawn(DIVER, 0, X, 0, Z), types, w.terrain, fx);
    if (c.refusal != nullptr) {
      ASSERT_FALSE(built) << "a diver of another record is never built blank";
      EXPECT_EQ(built.error().debug(), FreshNewGameEntityConstructionError::native_actor(0, c.refusal).debug());
      continue;
    }
    ASSERT_TRUE(built) << built.error().debug();
    ASSERT_EQ(built->entities().size(), 1u);
    Entity diver = built->entities().front();
    EXPECT_EQ(diver.entity_type, DIVER);
    ASSERT_TRUE(diver.type86_runtime);
    EXPECT_EQ(diver.type86_runtime->profile, native_type86::NativeFourChoiceProfile::DiverWorker);
    EXPECT_TRUE(diver.type86_runtime->birth_pending);
    EXPECT_EQ(diver.model_slots, (std::array<std::optional<std::uint16_t>, 4>{1249, 1249, 1249, 1249}));
    EXPECT_EQ(diver.health_state, RetailRuntimeValue<std::uint32_t>::known(1500));
    EXPECT_NE(fx.random.state, 5u) << "the birth draws its speed and its root";
    EXPECT_TRUE(native_type86::take_birth(diver)) << "the scheduler takes its birth";
  }
}

// A type-26 or type-53 spawn record is born of its type's own record in the
// type's own model; a record that dresses it in another model refuses the
// birth, and the level does not start.
TEST(ShippedFamilyServices, ATypeTwentySixOrFiftyThreeSpawnInAnotherModelStopsTheLevel) {
  constexpr std::uint16_t X = 0x8080, Z = 0x8080;
  struct Case {
    std::uint32_t type;
    std::uint32_t model;  // the record's own; 0: the type's
    const char* refusal;  // none: born
  };
  const Case cases[] = {
      {26, 0, nullptr},
      {26, 267, nullptr},
      {26, 256, "Type26: EntityIdentityMismatch"},
      {53, 0, nullptr},
      {53, 256, "Type53: Identity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " model " << c.model);
    std::vector<EntityTypeRuntimeMetadata> types =
        test_world::authored_types(60, {{26, testkit::ground_family_type(26)}, {53, testkit::ground_family_type(53)}});
    in_play_construction::state_type_records(types);
    const qel_formats::terrain::TerrainGrid terrain = test_world::land_with_bay();
    world_fx::WorldFx fx;
    auto record = test_world::spawn(c.type, 0, X, 0, Z);
    if (c.model != 0) record.model(c.model);
    const auto built = build_level_of(record, types, terrain, fx);
    if (c.refusal != nullptr) {
      ASSERT_FALSE(built) << "the spawn is never left as the level built it";
      EXPECT_EQ(built.error().debug(), FreshNewGameEntityConstructionError::native_actor(0, c.refusal).debug());
      continue;
    }
    ASSERT_TRUE(built) << built.error().debug();
    ASSERT_EQ(built->entities().size(), 1u);
    const Entity& born = built->entities().front();
    EXPECT_TRUE(c.type == 26 ? static_cast<bool>(born.type26_runtime) : static_cast<bool>(born.type53_runtime))
        << "born with its family's runtime";
  }
}

}  // namespace
}  // namespace qel_game::entity
