// Whole levels built from their spawn records: the sample installation's
// first world through the real readers, and small written levels for the
// rules around it.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <numbers>
#include <sstream>

#include "qel_core/fatal.hpp"
#include "testkit/doubles/family_services.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/data/session.hpp"
#include "qel_game/families/factory_production/factory_activation_live.hpp"
#include "qel_game/families/intro2_type66/level_one_factory.hpp"
#include "testkit/collision_writer.hpp"
#include "testkit/level_one_types.hpp"
#include "testkit/levels_writer.hpp"
#include "testkit/process.hpp"
#include "testkit/terrain_grid.hpp"
#include "testkit/working_factory_world.hpp"

namespace qel_game::entity::level_population_test {
namespace {

namespace fs = std::filesystem;
using qel_formats::levels::LevelDescriptor;
using qel_formats::world_random::WorldRandom;
using testkit::LevelDescWriter;

// Builds entity managers from level descriptors and checks the entities, handles, steering slots
// and errors that come out. The SampleFirstWorld tests take descriptor, terrain and type metadata
// from one loaded session, while the LevelPopulation tests write small levels and parse them back
// through the real readers. Both go through the same construction call, where the provenance's
// kind and player mode decide whether a player, an attract craft or just the records are made.
// Native builds also need a process that carries the random source and the steering slot counter,
// and the tests read that counter back afterwards. Raw positions count 256 to the world unit, so
// 0x1080 is 16.5.
constexpr float QUARTER_TURN = std::numbers::pi_v<float> / 2;

// The sample installation with its first world and its system overlays loaded.
class SampleFirstWorld : public ::testing::Test {
 protected:
  // Runs once for the whole suite, because making and loading an installation is shared by its
  // tests. A failed ASSERT returns early and leaves session_ null.
  static void SetUpTestSuite() {
    dir_ = new testkit::TempDir;
    ASSERT_EQ(testkit::run_process({QEL_SAMPLE_TOOL, dir_->path()}).exit_code, 0);
    auto session = session::GameSession::init(dir_->path());
    ASSERT_TRUE(session) << session.error().to_string();
    ASSERT_TRUE(session->load_auxiliary_ovl(3, 1));
    ASSERT_TRUE(session->load_level_by_id(13, 1));
    // The local variable has the same name as the namespace; before a double colon the language
    // looks up just namespaces and types, so the qualified name still finds the class. The session
    // moves to the heap to outlive this function.
    session_ = new session::GameSession(std::move(*session));
  }
  static void TearDownTestSuite() {
    // The session goes before the directory it was loaded from, the reverse of the set-up order.
    // Deleting a null pointer does nothing, so this also holds after a set-up that stopped early.
    delete session_;
    delete dir_;
  }

  const resource_cache::ResourceCache& cache() const { return session_->cache(); }
  // Dereferences the level layer without a check, so it relies on the level load in the suite's
  // set-up having succeeded.
  const level::LevelState& level() const { return cache().level_layer()->level; }
  const LevelDescriptor& descriptor() const { return *level().level_desc; }

  // Every entity type the loaded system overlays describe, in type order.
  std::vector<EntityTypeRuntimeMetadata> metadata() const {
    std::vector<EntityTypeRuntimeMetadata> types;
    // The vector's size doubles as the next type number: with 5 types collected, number 5 is asked
    // for. The first null entry ends the list, so a position in the result equals the type number.
    while (const auto* entry = cache().global_entity_type(types.size())) {
      types.push_back(EntityTypeRuntimeMetadata::from_section12(*entry));
    }
    return types;
  }

  WorldConstructionContext world() {
    WorldConstructionContext w;
    // The lambda holds this fixture's pointer, so the context must not outlive the test. An
    // unknown model number gives an empty optional, which stays distinct from a model whose offset
    // is 0.
    w.model_query = [this](std::uint32_t number) -> std::optional<std::int16_t> {
      const auto* model = cache().global_model(number);
      if (model == nullptr) return std::nullopt;
      return model->height_offset();
    };
    // The context borrows the terrain, the animation frames and the family double; none is copied
    // here, so the session and the fixture have to stay alive during the build.
    w.terrain = &*level().terrain;
    if (level().anim_frames) w.objects = std::span(*level().anim_frames);
    w.families = &families_;
    return w;
  }

  // The parameter hides the fixture's level() here, but world() still uses the session's level. A
  // changed descriptor is therefore built on the sample level's own terrain and objects.
  std::expected<EntityManager, FreshNewGameEntityConstructionError> build(const LevelDescriptor& level,
                                                                          ProvenanceKind kind) {
    ConstructionProvenance provenance;
    provenance.kind = kind;
    provenance.player_mode = 2;
    const auto types = metadata();
    // The process is passed for generic builds as well, which lets a test show that such a build
    // leaves the slot counter alone.
    return EntityManager::from_level_with_type_metadata_and_provenance(level, types, world(), provenance,
                                                                       TickWithWorldFx{0, {random_, slots_}}, nullptr);
  }

  // The same on `terrain` instead of the level's own.
  std::expected<EntityManager, FreshNewGameEntityConstructionError> build_on(
      const LevelDescriptor& level, const qel_formats::terrain::TerrainGrid& terrain) {
    ConstructionProvenance provenance;
    provenance.kind = ProvenanceKind::Fresh;
    provenance.player_mode = 2;
    // Just the terrain pointer is replaced; models, objects and families still come from the
    // sample level. The caller's grid must live until the build returns.
    WorldConstructionContext w = world();
    w.terrain = &terrain;
    return EntityManager::from_level_with_type_metadata_and_provenance(level, metadata(), w, provenance,
                                                                       TickWithWorldFx{0, {random_, slots_}}, nullptr);
  }

  static inline testkit::TempDir* dir_ = nullptr;
  static inline session::GameSession* session_ = nullptr;
  FamilyServicesDouble families_;
  // GoogleTest makes a new fixture object for each test, so the random source and the slot counter
  // start from the same values every time, unlike the shared session above.
  WorldRandom random_{0x1234};
  std::uint8_t slots_ = 0;
};

// Gives one line per entity in store order. Absent handles and models print as a dash, and the
// known mask stands beside the flag value, so a bit that turns from known to unknown changes the
// text. Floats print in their shortest round-trip form, so even a small numeric drift shows.
std::string summary(const EntityManager& m) {
  std::string out;
  for (const Entity& e : m.entities()) {
    out += fmt::format("{:>3} type {:>3} at ({}, {}, {}) heading {} handle {} model {} state {:08x}/{:08x}\n", e.id,
                       e.entity_type, e.position[0], e.position[1], e.position[2], e.heading,
                       e.allocation_handle ? fmt::format("{}", *e.allocation_handle) : "-",
                       e.active_model ? fmt::format("{}", *e.active_model) : "-", e.state_flags.value,
                       e.state_flags.known_mask);
  }
  return out;
}

// A file that can't be opened yields an empty string, so a missing golden file appears as a failed
// comparison and not as a crash.
std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(SampleFirstWorld, FreshLevelOneMatchesItsReviewedSummary) {
  auto built = build(descriptor(), ProvenanceKind::Fresh);
  ASSERT_TRUE(built) << built.error().debug();
  const std::string text = summary(*built);
  const fs::path golden = fs::path(__FILE__).parent_path() / "level_population_sample_golden.txt";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // next line reads it. With the variable set, the comparison checks the file just written, which
  // leaves the direct expectations below as the independent check.
  if (std::getenv("QEL_UPDATE_GOLDEN") != nullptr) std::ofstream(golden) << text;
  EXPECT_EQ(text, read_text(golden));

  const Entity& player = built->entities()[0];
  EXPECT_EQ(built->player_id, 1u);
  EXPECT_EQ(player.entity_type, 46u);
  EXPECT_EQ(player.position[0], 77.0f);
  EXPECT_EQ(player.position[2], 58.0f);
  // The player stands a fixed 0.890625 above the ground, which is 228 raw units of 1/256, and its
  // height follows the terrain.
  EXPECT_EQ(player.position[1], level().terrain->height_at(77.0f, 58.0f) + 0.890625f);
  EXPECT_EQ(player.heading, 1.5707964f);
  // One player and 35 records. The player has index 0, so record i is entity i + 1, and the loop
  // below checks that the records kept their order.
  ASSERT_EQ(built->entities().size(), 36u);
  for (std::size_t i = 0; i < 35; ++i) {
    EXPECT_EQ(built->entities()[i + 1].authored_spawn_index, i);
    EXPECT_EQ(built->entities()[i + 1].entity_type, descriptor().entities[i].u32_at_0x04);
  }
  EXPECT_TRUE(built->fresh_level_one_construction);
  // One steering slot for the craft and one for each record whose type steers.
  std::uint8_t steering = 1;
  // The sum is eight bits wide like the slot counter, so both would wrap at 256 in the same way.
  for (const Entity& e : built->entities()) steering += e.sub_d_allocation ? 1 : 0;
  EXPECT_EQ(slots_, steering);
  // Makes sure at least one record steers; without it the equality above could pass on the craft's
  // slot alone.
  EXPECT_GT(steering, 1);
}

TEST_F(SampleFirstWorld, TheFreshPlayerComesWithItsDriveBuilt) {
  // The installation stops a run whose player lacks its drive or its target.
  auto built = build(descriptor(), ProvenanceKind::Fresh);
  ASSERT_TRUE(built) << built.error().debug();
  const Entity* player = built->find_entity(*built->player_id);
  ASSERT_NE(player, nullptr);
  const auto* drive = player->propulsion_runtime.known_value();
  // Two separate conditions: the drive field must be known, and the pointer it holds must not be
  // empty. The target speed below gets the same treatment, known first and then not zero.
  ASSERT_TRUE(drive != nullptr && *drive);
  const auto* target = (*drive)->target_speed_raw.known_value();
  ASSERT_NE(target, nullptr);
  EXPECT_NE(*target, 0);
}

TEST_F(SampleFirstWorld, OnlyThirtyFiveRecordsMakeFreshLevelOne) {
  // Tries 34 and 36 records, one either side of the count that makes fresh level one. The extra
  // record is a copy of the last one, so its contents are valid and just the count differs. The
  // build still succeeds, but without a player.
  for (int change : {-1, +1}) {
    LevelDescriptor level = descriptor();
    if (change < 0) level.entities.pop_back();
    if (change > 0) level.entities.push_back(level.entities.back());
    auto built = build(level, ProvenanceKind::Fresh);
    ASSERT_TRUE(built) << built.error().debug();
    EXPECT_FALSE(built->player_id) << change;
    EXPECT_EQ(built->entities().size(), level.entities.size()) << change;
    for (const Entity& e : built->entities()) EXPECT_NE(e.entity_type, 46u) << change;
  }
}

TEST_F(SampleFirstWorld, AGenericBuildAppendsThePlayerThenTheRecords) {
  auto built = build(descriptor(), ProvenanceKind::Generic);
  ASSERT_TRUE(built);
  ASSERT_EQ(built->entities().size(), 36u);
  EXPECT_EQ(built->entities()[0].entity_type, 46u);
  EXPECT_EQ(built->entities()[0].position[0], 77.0f);
  for (std::size_t i = 1; i < 36; ++i) {
    // The player comes first here too, so entity 1 carries spawn index 0.
    EXPECT_EQ(built->entities()[i].authored_spawn_index, i - 1);
    EXPECT_FALSE(built->entities()[i].allocation_handle);
  }
  EXPECT_FALSE(built->fresh_level_one_construction);
  EXPECT_FALSE(built->attract_craft_enabled);
  // The generic route neither calls the authored families nor takes a steering slot, although both
  // were offered to it.
  EXPECT_TRUE(families_.authored_types.empty());
  EXPECT_EQ(slots_, 0);
}

// ---------------------------------------------------------------------------
// Small written levels

// Types 0 to `count` - 1, each with model `10 + n`; type 46 is a craft with a
// drive and steering, the people (7, 9) and the fish (62) steer, type 52 has
// no program.
std::vector<EntityTypeRuntimeMetadata> small_metadata() {
  // The static is written and parsed once. The function returns a copy, so a test may resize its
  // list or replace an entry without touching another test's types.
  static const std::vector<EntityTypeRuntimeMetadata> types = [] {
    testkit::CollisionWriter w;
    for (std::uint16_t n = 0; n < 112; ++n) {
      testkit::CollisionSpec e;
      // Type 3 gets model 13, for example, the value that the model word check in the generic
      // entry test relies on.
      e.model_number(static_cast<std::uint16_t>(10 + n));
      if (n == 46) e.component('A', testkit::propulsion_component(250, 0, 0));
      if (n == 46 || n == 7 || n == 9 || n == 62) e.component('D', std::vector<std::uint8_t>(12, 0));
      // Types 7 and 52 go without the trailer. The terrain test further down depends on both, and
      // expects different heights for them.
      if (n != 52 && n != 7) e.trailer = {{1, 1, 5}};
      w.entry(e);
    }
    const auto parsed = qel_formats::collision::parse_collision(w.section().payload);
    std::vector<EntityTypeRuntimeMetadata> out;
    for (const auto& entry : parsed->entries) out.push_back(EntityTypeRuntimeMetadata::from_section12(entry));
    return out;
  }();
  return types;
}

// Records keep the order of the list, and an empty list gives a level without records.
LevelDescriptor level_of(const std::vector<LevelDescWriter::Spawn>& spawns) {
  LevelDescWriter w("Written");
  for (const auto& s : spawns) w.spawn(s);
  return *qel_formats::levels::parse_level_descriptor(w.section().payload);
}

// Coordinates are raw: 0x1000 is 16.0. x and z are unsigned while y is signed, so a record can lie
// below zero. The spawn index is a field of its own and needn't match the record's place in the
// list.
LevelDescWriter::Spawn record(std::uint32_t type, std::uint64_t index, std::uint16_t x, std::int16_t y,
                              std::uint16_t z) {
  LevelDescWriter::Spawn s;
  return s.entity_type(type).spawn_index(index).position(x, y, z);
}

// State for one written-level test. The contexts it hands out point at its own members, so it must
// stay in place while a build runs. The ground is flat at 0.5 and the sea lies at -1000 raw, about
// -3.9.
struct Fixture {
  qel_formats::terrain::TerrainGrid terrain = testkit::terrain_grid(testkit::flat_terrain(4, -1000));
  std::vector<EntityTypeRuntimeMetadata> types = small_metadata();
  FamilyServicesDouble families;
  WorldRandom random{7};
  std::uint8_t slots = 0;

  WorldConstructionContext world(bool with_terrain = true) {
    WorldConstructionContext w;
    // Without terrain the pointer stays unset, which is how the attract craft's missing terrain
    // error is brought about.
    if (with_terrain) w.terrain = &terrain;
    w.families = &families;
    return w;
  }
  std::expected<EntityManager, FreshNewGameEntityConstructionError> build(const LevelDescriptor& level,
                                                                          const ConstructionProvenance& provenance,
                                                                          bool with_terrain = true) {
    // Native provenances get the random source and slot counter, and the others get no process.
    // The counter is this fixture's own, so a test can preset it and read it after the build.
    const std::optional<TickWithWorldFx> process =
        provenance.native() ? std::optional<TickWithWorldFx>(TickWithWorldFx{0, {random, slots}}) : std::nullopt;
    return EntityManager::from_level_with_type_metadata_and_provenance(level, types, world(with_terrain), provenance,
                                                                       process, nullptr);
  }
};

// The default world index of 3 goes with the handles expected below, which start at 3 * 1024 =
// 3072.
ConstructionProvenance fresh(std::uint32_t player_mode, std::uint32_t world_index = 3) {
  ConstructionProvenance p;
  p.kind = ProvenanceKind::Fresh;
  p.player_mode = player_mode;
  p.world_index = world_index;
  return p;
}

TEST(LevelPopulation, PlayerModeWithoutAPlayerKeepsTheCraftsHandleTaken) {
  Fixture f;
  auto built = f.build(level_of({record(60, 0, 0x1000, 0, 0x1000), record(60, 1, 0x2000, 0, 0x2000)}), fresh(2));
  ASSERT_TRUE(built) << built.error().debug();
  ASSERT_EQ(built->entities().size(), 2u);
  // The first record gets 3073, not 3072: the craft's handle stays reserved although two records
  // make no player. Entity ids have no such gap and start at 1.
  EXPECT_EQ(built->entities()[0].allocation_handle, 3 * 1024 + 1);
  EXPECT_EQ(built->entities()[1].allocation_handle, 3 * 1024 + 2);
  EXPECT_EQ(built->entities()[0].id, 1u);
  EXPECT_FALSE(built->player_id);
}

TEST(LevelPopulation, TheAttractCraftFliesTheProvenancesRecord) {
  Fixture f;
  f.families.flyer_gives_sub_g = true;
  ConstructionProvenance p = fresh(5);
  // The first two values come back in the craft's flight words and the last one as its carried
  // flag byte. The position is raw and its x unsigned, so 0xFF00 is 65280 / 256 = 255 and not -1,
  // while y is signed and -512 gives -2.
  p.attract_craft = {0xABCD, 9, RawPosition{0xFF00, -512, 0x0100}, 3};
  auto built = f.build(level_of({record(60, 0, 0x1000, 0, 0x1000)}), p);
  ASSERT_TRUE(built) << built.error().debug();
  const Entity& craft = built->entities()[0];
  EXPECT_EQ(craft.entity_type, 46u);
  EXPECT_EQ(craft.body_class, 5u);
  EXPECT_EQ(craft.position, (std::array<float, 3>{255.0f, -2.0f, 1.0f}));
  EXPECT_EQ(craft.heading, QUARTER_TURN);
  EXPECT_EQ(craft.carried_flag_byte, 3);
  EXPECT_EQ(craft.sub_g_flight, (SubGFlightWords{0xABCD, 9, true}));
  // The attract craft takes the handle that the test above found reserved, and it stands before
  // the record. It isn't a player, so the player id stays empty.
  EXPECT_EQ(craft.allocation_handle, 3 * 1024);
  EXPECT_EQ(f.families.flyer_provenances, std::vector<std::uint32_t>{14});
  EXPECT_TRUE(built->attract_craft_enabled);
  EXPECT_FALSE(built->player_id);
}

TEST(LevelPopulation, AttractCraftFailures) {
  struct Case {
    std::size_t types;
    bool terrain;
    std::optional<std::string> flyer_error;
    std::string debug;
  };
  const Case cases[] = {
      {112, false, std::nullopt, R"(AttractCraft("missing constructor terrain"))"},
      {51, true, std::nullopt, R"(AttractCraft("missing type 46/51 metadata"))"},
      {112, true, "SubGRuntimeUnavailable", R"(AttractCraft("attract craft: SubGRuntimeUnavailable"))"},
  };
  for (const Case& c : cases) {
    Fixture f;
    // Cutting the list to 51 leaves types 0 to 50, so type 46 is present and type 51 is not; the
    // lack of either one is enough for the metadata error.
    f.types.resize(c.types);
    f.families.flyer_error = c.flyer_error;
    auto built = f.build(level_of({record(60, 0, 0x1000, 0, 0x1000)}), fresh(0), c.terrain);
    ASSERT_FALSE(built) << c.debug;
    EXPECT_EQ(built.error().debug(), c.debug);
  }
}

TEST(LevelPopulation, AFailingRecordEndsTheConstructionWithItsSpawnIndex) {
  Fixture f;
  // The double refuses type 9. The error names spawn index 41, the record's own field, and not its
  // place in the list, which is 1. The type 60 record before it doesn't lead to a partial result.
  f.families.authored_errors[9] = "Identity";
  auto built = f.build(level_of({record(60, 0, 0x1000, 0, 0x1000), record(9, 41, 0x2000, 0, 0x2000)}), fresh(2));
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().debug(), R"(NativeActorConstruction { spawn_index: 41, reason: "Type9: Identity" })");
}

TEST(LevelPopulation, TheNativeRouteTakesAuthoredTypesOfNewWorldsOnly) {
  Fixture f;
  f.types[9] = testkit::metadata_from_entry(testkit::level_one_person_type());  // a person's own record
  const LevelDescriptor level = level_of({record(9, 0, 0x1000, 0, 0x1000), record(60, 1, 0x2000, 0, 0x2000),
                                          record(111, 2, 0x3000, 0, 0x3000), record(62, 3, 0x3000, 0, 0x3000)});
  ASSERT_TRUE(f.build(level, fresh(2)));
  // Of the four records just types 9 and 62 reach the authored families, in record order; 60 and
  // 111 are completed without them.
  EXPECT_EQ(f.families.authored_types, (std::vector<std::uint32_t>{9, 62}));
  // The double keeps adding to its list, so it has to be emptied for the second build to be judged
  // on its own.
  f.families.authored_types.clear();
  ASSERT_TRUE(f.build(level, ConstructionProvenance{}));
  EXPECT_TRUE(f.families.authored_types.empty());
}

TEST(LevelPopulation, SteeringSlotsAreTakenInRecordOrderAndWrap) {
  Fixture f;
  // Starts at the last eight-bit value: the first type 46 record takes slot 255, the type 60
  // record takes none, the next type 46 record takes 0, and the counter ends at 1.
  f.slots = 255;
  auto built = f.build(
      level_of({record(46, 0, 0x1000, 0, 0x1000), record(60, 1, 0x1000, 0, 0x1000), record(46, 2, 0x2000, 0, 0x2000)}),
      fresh(2));
  ASSERT_TRUE(built) << built.error().debug();
  EXPECT_EQ(built->entities()[0].sub_d_allocation->slot, 255);
  EXPECT_EQ(built->entities()[0].sub_d_allocation->forward_probe, 512);
  EXPECT_EQ(built->entities()[0].sub_d_allocation->lateral_probe, 256);
  EXPECT_FALSE(built->entities()[1].sub_d_allocation);
  EXPECT_EQ(built->entities()[2].sub_d_allocation->slot, 0);
  EXPECT_EQ(f.slots, 1);
}

TEST(LevelPopulation, RecordsWithoutAProgramStandOnTheTerrain) {
  // A type 7 record at raw 0 is lifted to the ground at 0.5, but at raw 256 it keeps its own 1.0,
  // so the ground is a lower limit and isn't added. Type 200 has no metadata and is lifted too.
  // Types 52 and 60 stay at 0, below the ground.
  struct Case {
    std::uint32_t type;
    std::int16_t raw_y;
    float y;
  };
  // The flat terrain lies at 4 × 32 raw units = 0.5.
  const Case cases[] = {{7, 0, 0.5f}, {7, 256, 1.0f}, {52, 0, 0.0f}, {200, 0, 0.5f}, {60, 0, 0.0f}};
  for (const Case& c : cases) {
    for (bool native : {false, true}) {
      Fixture f;
      auto built =
          f.build(level_of({record(c.type, 0, 0x1080, c.raw_y, 0x1080)}), native ? fresh(2) : ConstructionProvenance{});
      ASSERT_TRUE(built) << built.error().debug();
      // The records come after any player, so the last entity is the record under test on both
      // routes.
      EXPECT_EQ(built->entities().back().position[1], c.y) << c.type << " " << c.raw_y << " " << native;
    }
  }
}

TEST(LevelPopulation, WaterStateBitsOfDirectlyCompletedRecords) {
  Fixture f;  // sea at -1000 raw
  auto built = f.build(level_of({record(60, 0, 0x1000, -1001, 0x1000), record(60, 1, 0x1000, -1000, 0x1000),
                                 record(60, 2, 0x1000, -999, 0x1000)}),
                       fresh(2));
  ASSERT_TRUE(built);
  constexpr std::uint32_t SURFACE = 0x600000;
  // One raw unit decides: -1001 is under the sea and sets the lower bit, -1000 is level with it
  // and sets neither, and -999 is above and sets the upper bit. Both bits are known in all three
  // cases, so a zero here means clear and not unknown.
  const std::uint32_t expected[] = {0x200000, 0, 0x400000};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(built->entities()[i].state_flags.known_mask & SURFACE, SURFACE) << i;
    EXPECT_EQ(built->entities()[i].state_flags.value & SURFACE, expected[i]) << i;
  }
}

TEST(LevelPopulation, TheGenericEntryStopsOnAnyError) {
  Fixture f;
  f.types.resize(40);  // no craft type: the player is built all the same
  const LevelDescriptor level = level_of({record(60, 0, 0x1000, 0, 0x1000)});
  // This entry returns the manager itself, with no error value to inspect. The type 60 record lies
  // beyond the 40 types given and still becomes an entity.
  const EntityManager m = EntityManager::from_level_with_type_metadata(level, f.types, f.world());
  EXPECT_EQ(m.entities().size(), 1u);
  EXPECT_EQ(m.type_metadata.size(), 40u);
  EXPECT_EQ(m.type_model_words[3], 13);
}

TEST(LevelPopulation, EveryStoreGetsItsOwnAllocationEpoch) {
  // The counter is shared by all stores in the process, so the test sets it to a known value. It
  // moves on before it is used: the first build gets 0xFFFFFFFF, and the second would get 0 and
  // passes on to 1.
  reset_allocation_epoch_counter(0xFFFFFFFE);
  Fixture f;
  const LevelDescriptor level = level_of({});
  const auto first = f.build(level, ConstructionProvenance{});
  const auto second = f.build(level, ConstructionProvenance{});
  EXPECT_EQ(first->lease_high_word, 0xFFFFFFFFu);
  EXPECT_EQ(second->lease_high_word, 1u);  // 0 is never handed out
}

TEST(LevelPopulation, TheSeaBlockComesFromTheDescriptor) {
  struct Case {
    std::array<std::uint16_t, 3> amplitudes;
    std::uint32_t mode;
    std::int32_t cap;
  };
  // With all amplitudes at zero both the mode and the height cap are 0, although 2 and 700 were
  // written. One amplitude above zero is enough to let both through. The drag of 40 and the two
  // flags don't depend on the amplitudes.
  const Case cases[] = {{{0, 0, 0}, 0, 0}, {{0, 5, 0}, 2, 700}};
  for (const Case& c : cases) {
    LevelDescWriter w("Sea");
    w.sea(2, {40, 700}, c.amplitudes, {1, 1});
    const auto level = *qel_formats::levels::parse_level_descriptor(w.section().payload);
    Fixture f;
    const auto m = f.build(level, ConstructionProvenance{});
    EXPECT_EQ(m->environment.mode, c.mode);
    EXPECT_EQ(m->environment.air_drag, 40u);
    EXPECT_EQ(m->environment.wind_height_cap, c.cap);
    EXPECT_EQ(m->environment.wave_flag, 1);
    EXPECT_EQ(m->environment.medium_flag, 1);
  }
}

TEST(LevelPopulation, ARestoredWorldPutsTheSavedPlayerBack) {
  Fixture f;
  f.types[9] = testkit::metadata_from_entry(testkit::level_one_person_type());  // a person's own record
  ConstructionProvenance p = fresh(3);
  p.kind = ProvenanceKind::Restored;
  // The cast gives 0xFF00, which reads back as 255.0 because x is unsigned. The velocity below is
  // signed, so -128 becomes -0.5.
  p.saved_player.position = {static_cast<std::uint16_t>(-256), 512, 0x1080};
  p.saved_player.velocity_raw = {256, -128, 0};
  p.saved_player.heading_word = 0x8000;
  // Two angle words in one: pitch is the low word, 1, and roll the high word, 2, as the expected
  // basis shows. The heading word 0x8000 is half of 65536 and so half a turn.
  p.saved_player.pitch_roll_words = 0x00020001;
  p.saved_player.state_words = {5, 6};
  p.saved_player.completed_world_word = 2;
  p.saved_player.selection_count = 0;
  // An arrival point at 32.0 is supplied as well, yet the player is expected at its saved position
  // and heading.
  p.arrival = ArrivalPoint{{0x2000, 0, 0x2000}, 0x4000};
  auto built = f.build(level_of({record(60, 0, 0x1000, 0, 0x1000), record(9, 1, 0x1000, 0, 0x1000)}), p);
  ASSERT_TRUE(built) << built.error().debug();
  // A restored world gets its player with just two records; the count of 35 matters for a fresh
  // first level.
  ASSERT_EQ(built->entities().size(), 3u);
  const Entity& player = built->entities()[0];
  EXPECT_EQ(built->player_id, player.id);
  EXPECT_EQ(player.position, (std::array<float, 3>{255.0f, 2.0f, 16.5f}));
  EXPECT_EQ(player.velocity, (std::array<float, 3>{1.0f, -0.5f, 0.0f}));
  EXPECT_EQ(player.heading, 3.1415927f);
  EXPECT_EQ(player.attitude, 0x00020001u);
  EXPECT_EQ(player.body_basis, hover::HoverBasis::from_angle_words(0x8000, 1, 2));
  EXPECT_EQ(player.saved_state_words, (std::array<std::uint32_t, 2>{5, 6}));
  EXPECT_EQ((*player.selection_entries.known_value())->remaining, 0);
  EXPECT_EQ(built->selection_count, 0);
  EXPECT_EQ(*(*player.propulsion_runtime.known_value())->target_speed_raw.known_value(), 250);  // r = 0 from seed 7
  // Every record goes through the completed-world births with the saved word.
  EXPECT_EQ(f.families.completed_births,
            (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{player.id + 1, 2}, {player.id + 2, 2}}));
}

TEST(LevelPopulation, ANewWorldWithoutItsProcessStops) {
  Fixture f;
  // A native provenance without a process raises a fatal stop and doesn't return an error, even
  // for a level with no records. The cast to void discards the result on purpose.
  EXPECT_THROW((void)EntityManager::from_level_with_type_metadata_and_provenance(level_of({}), f.types, f.world(),
                                                                                 fresh(2), std::nullopt, nullptr),
               qel_core::FatalStop);
}

// The first level's factory: record 23 of fresh level one, a type-66 record in
// the factory's own models where the first release placed it (x 87, z 58, on
// ground 3 units below the sea's level), is built without the working
// factories' allocation record and taken by its snapshot for the level-one
// factory; turned by one angle unit it is published as a working factory, and
// without its production record it ends the construction, nothing appended.
TEST_F(SampleFirstWorld, TheFirstLevelsFactoryIsBuiltAsTheLevelOneFactory) {
  constexpr std::size_t FACTORY_RECORD = 23;
  constexpr std::uint16_t FACTORY_X = 0x5700, FACTORY_Z = 0x3A00;
  constexpr std::int16_t FACTORY_Y = -0x300;
  qel_formats::terrain::TerrainGrid ground = *level().terrain;
  // The cell index is x's whole units in the high byte and z's in the low byte, 0x573A. Heights
  // are stored in steps of 32 raw units, so -768 / 32 = -24 goes in as the byte 0xE8. The grid is
  // a copy, so the shared session's terrain stays unchanged.
  ground.cells[std::size_t{FACTORY_X >> 8} << 8 | (FACTORY_Z >> 8)][0] = static_cast<std::uint8_t>(FACTORY_Y / 32);
  LevelDescWriter::Spawn written = testkit::working_factory_spawn(FACTORY_RECORD, FACTORY_X, FACTORY_Z,
                                                                  {.capacity = 2, .threshold_micros = 6'000'000});
  written.position(FACTORY_X, FACTORY_Y, FACTORY_Z).models({227, 225, 227, 225});
  LevelDescriptor with_factory = descriptor();
  // The written record passes through the level parser to become a real one, then replaces record
  // 23. Replacing keeps the count at 35; adding it would stop the level from being built as fresh
  // level one.
  with_factory.entities[FACTORY_RECORD] = level_of({written}).entities[0];
  // Matches creation kind as well as spawn index, since the index alone needn't single out an
  // authored entity. The pointer refers into the manager and is valid only while that manager
  // lives.
  const auto factory_of = [](const EntityManager& m) -> const Entity* {
    for (const Entity& e : m.entities())
      if (e.creation_kind == 1 && e.authored_spawn_index == FACTORY_RECORD) return &e;
    return nullptr;
  };
  // Set by the first block and compared in the second, so the two must run in this order.
  std::ptrdiff_t level_one_route_factories = 0;
  {
    families_.authored_types.clear();
    auto built = build_on(with_factory, ground);
    ASSERT_TRUE(built) << built.error().debug();
    const Entity* f = factory_of(*built);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->entity_type, 66u);
    EXPECT_FALSE(f->working_factory);
    EXPECT_FALSE(f->type66_allocation);
    // The state word equals the record's index on this route; the turned factory below must have a
    // different one.
    EXPECT_EQ(f->state_word, 23u);
    EXPECT_EQ(f->active_model, std::optional<std::uint16_t>(227));
    // The low 48 bits hold z, y and x from high to low. The y word 0xFD00 is -0x300 in 16 bits.
    // The mask leaves the top 16 bits out of the comparison.
    EXPECT_EQ(f->position_raw() & 0xFFFF'FFFF'FFFF, 0x3a00'fd00'5700u);
    // Every status bit known, above the world's sea and on its ground: the
    // first release's fresh factory, which the Main Base's abort recognises.
    EXPECT_EQ(f->state_flags.known_mask, 0xFFFFFFFFu);
    EXPECT_EQ(f->state_flags.value, 0x0EC28805u);
    EXPECT_EQ(f->checked_hit.death_sound, decltype(f->checked_hit.death_sound)::known(std::uint16_t{62}));
    ASSERT_TRUE(f->factory_block);
    EXPECT_EQ(f->factory_block->block_tag, 1);
    // The owner identity is the entity id plus one, and the task state below has to carry the same
    // value, which ties the block and the task to one factory.
    EXPECT_EQ(f->factory_block->live_owner_allocation_identity, std::uint64_t{f->id} + 1);
    EXPECT_EQ(f->factory_block->runtime.production_threshold_micros_raw, 6'000'000);
    EXPECT_EQ(f->factory_block->published_capacity, 2);
    EXPECT_EQ(f->factory_block->published_current, 0);
    ASSERT_NE(f->health_state.known_value(), nullptr);
    EXPECT_EQ(*f->health_state.known_value(), 99999u);
    // Follows the slot to its task, the task to its wrapper and the wrapper to its typed state,
    // checking each step before the next one dereferences it.
    const auto primary = f->actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Primary);
    ASSERT_TRUE(primary);
    const auto* wrapper = f->actor_tasks.wrappers().find(*primary);
    ASSERT_TRUE(wrapper != nullptr && wrapper->state);
    const auto* task = wrapper->state->get_if<actor_task_dispatcher::ActorTaskRuntimeFamily::WorkingFactory>();
    ASSERT_NE(task, nullptr);
    // Compares the whole state: fields not named here have their default values, so a task that
    // had already made progress would fail.
    EXPECT_EQ(*task, WorkingFactoryTaskState{.owner_allocation_identity = std::uint64_t{f->id} + 1});
    level_one_route_factories = std::ranges::count(families_.authored_types, 66u);  // the level's other factories
    const auto snapshot = factory_activation_live::snapshot_factory(*built, f->id, false);
    EXPECT_TRUE(snapshot) << factory_activation_live::debug_text(snapshot.error());
    // It is built once: again, it is refused and left as it is.
    Entity again = *f;
    // Works on a copy, so the manager's factory isn't at risk. The refusal must also leave the
    // block and the state word as they were.
    EXPECT_EQ(intro2_type66::publish_level_one_factory(again, with_factory.entities[FACTORY_RECORD]),
              std::unexpected(intro2_type66::Intro2Type66Error::AlreadyPublished));
    EXPECT_EQ(again.factory_block, f->factory_block);
    EXPECT_EQ(again.state_word, f->state_word);
  }
  {
    LevelDescriptor turned = with_factory;
    // The raw bytes begin at record offset 0x14, so that offset is taken off the field's own to
    // index them. A change of one unit is enough to leave the level-one route.
    turned.entities[FACTORY_RECORD].raw_at_0x14[qel_formats::levels::spawn_field::POSE - 0x14] = 1;
    families_.authored_types.clear();
    auto built = build_on(turned, ground);
    ASSERT_TRUE(built) << built.error().debug();
    const Entity* f = factory_of(*built);
    ASSERT_NE(f, nullptr);
    // The level's other type 66 records give the same count as before, so the one extra call comes
    // from the turned factory.
    EXPECT_EQ(std::ranges::count(families_.authored_types, 66u), level_one_route_factories + 1)
        << "published as a working factory of its own allocation";
    EXPECT_NE(f->state_word, 23u);
  }
  {
    LevelDescriptor bare = with_factory;
    // Without its production record the factory can't be configured, and the whole build returns
    // an error naming record 23 and not a level that lacks one factory.
    bare.entities[FACTORY_RECORD].block.reset();
    auto built = build_on(bare, ground);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().debug(),
              R"(NativeActorConstruction { spawn_index: 23, reason: "working factory: Config" })");
  }
}

}  // namespace
}  // namespace qel_game::entity::level_population_test
