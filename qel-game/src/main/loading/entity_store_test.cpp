// The entity store of a loaded level: which construction path a load takes,
// and the store each path builds over the sample installation's first world.
#include "qel_game/main/loading/entity_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <map>
#include <numeric>
#include <set>
#include <span>
#include <vector>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/common_mover/environment.hpp"
#include "qel_game/actors/frame_time.hpp"
#include "qel_game/population/attract_craft.hpp"
#include "qel_game/population/environment.hpp"
#include "qel_game/population/raw_position.hpp"
#include "qel_game/data/session.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "qel_render/gl_backend/world_surface.hpp"
#include "qel_game/population/intro2_publications.hpp"
#include "qel_game/families/common/common_mover/sub_d.hpp"
#include "qel_game/families/common/single_type_ground.hpp"
#include "qel_game/families/main_base_abort/main_base_type9_abort.hpp"
#include "qel_game/scheduler/family_table.hpp"
#include "qel_game/scheduler/birth_adoptions.hpp"
#include "qel_game/families/intro2_type8/profile.hpp"
#include "qel_game/families/native_type86/world.hpp"
#include "qel_game/families/intro2_flyers/birth.hpp"
#include "qel_game/families/intro2_flyers/identity.hpp"
#include "qel_game/families/intro2_flyers/tasks.hpp"
#include "qel_game/population/in_play_construction.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/terrain_grid.hpp"

namespace qel_game::loading::entity_store_test {
namespace {

using game_state::MenuShell;

TEST(EntityStore, TheOpeningStoryAndCampaignWorldsHaveTheirOwnConstruction) {
  struct Case {
    LoadingPurpose purpose;
    std::uint32_t level;
    ConstructionPath path;
  };
  Case cases[] = {{{LoadingPurpose::FreshStart{}}, 13, ConstructionPath::Authored},
                  {{LoadingPurpose::FreshStart{}}, 49, ConstructionPath::Authored},
                  {{LoadingPurpose::FreshStart{}}, 12, ConstructionPath::Plain},
                  {{LoadingPurpose::FreshStart{}}, 50, ConstructionPath::Opening},
                  {{LoadingPurpose::FreshStart{}}, 51, ConstructionPath::Plain},
                  {{LoadingPurpose::PortableSlotPreview{}}, 14, ConstructionPath::Plain},
                  {{LoadingPurpose::CampaignWarp{13, 1, 0}}, 14, ConstructionPath::Authored},
                  {{LoadingPurpose::NetworkWorld{false}}, 20, ConstructionPath::Authored}};
  for (const Case& c : cases) {
    EXPECT_EQ(construction_path(c.purpose, c.level), c.path) << c.purpose.value.index() << " level " << c.level;
  }
}

// The sample installation with one of its worlds loaded.
template <std::uint32_t LEVEL>
class SampleStoreOf : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto session = session::GameSession::init(testkit::sample_installation(QEL_SAMPLE_TOOL));
    ASSERT_TRUE(session) << session.error().to_string();
    ASSERT_TRUE(session->load_auxiliary_ovl(3, 1));
    ASSERT_TRUE(session->load_level_by_id(LEVEL, 1));
    session_ = new session::GameSession(std::move(*session));
  }
  static void TearDownTestSuite() { delete session_; }

  // The store the load of the fixture's own level builds (another level
  // wants a session of its own: `for_each_world_store`).
  std::expected<BuiltEntityStore, std::string> build(const LoadingPurpose& purpose,
                                                     std::optional<Arrival> network_start = std::nullopt) {
    EntityStoreInputs in{LEVEL, purpose, Arrival{}, nullptr, network_start, false, session_->cache(), fx, 0, 0};
    return build_entity_store(in, memory);
  }

  world_fx::WorldFx fx;
  ConstructionMemory memory;
  static inline session::GameSession* session_ = nullptr;
};

// The first world.
using SampleWorldStore = SampleStoreOf<13>;

// Runs `check` on the entity store a fresh start of each of `levels` of the
// sample builds, each level loaded in a session of its own.
template <class Check>
void for_each_world_store(std::span<const int> levels, Check check) {
  for (const int level : levels) {
    SCOPED_TRACE(level);
    auto session = session::GameSession::init(testkit::sample_installation(QEL_SAMPLE_TOOL));
    ASSERT_TRUE(session) << session.error().to_string();
    ASSERT_TRUE(session->load_auxiliary_ovl(3, 1));
    const auto id = static_cast<std::uint32_t>(level);
    ASSERT_TRUE(session->load_level_by_id(id, 1));
    world_fx::WorldFx fx;
    ConstructionMemory memory;
    EntityStoreInputs in{id, {LoadingPurpose::FreshStart{}}, Arrival{}, nullptr, std::nullopt, false,
                         session->cache(), fx, 0, 0};
    auto built = build_entity_store(in, memory);
    ASSERT_TRUE(built) << built.error();
    check(level, *built);
  }
}
// An attract demo's world: level 19, logical world 7.
using SampleAttractWorldStore = SampleStoreOf<19>;

// The type-26 and diver (type 7) records the first world carries itself name
// the types' own models, where the game's table has the made-up ones.
TEST_F(SampleWorldStore, TheMetadataHasOneEntryPerModelTableEntry) {
  const std::map<std::size_t, std::uint16_t> own_models{{26, 267}, {7, 1249}};
  const auto& cache = session_->cache();
  const auto table = cache.global_entity_model_table();
  ASSERT_FALSE(table.empty());
  const auto metadata = type_metadata(cache, table);
  ASSERT_EQ(metadata.size(), table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto own = own_models.find(i);
    std::array<std::uint16_t, 4> expected = table[i];
    if (own != own_models.end()) expected.fill(own->second);
    EXPECT_EQ(metadata[i].model_slots, expected) << i;
  }
}

// A world whose own type table carries a single-type creature's record that
// passes the type's checks plays with it; the first world, whose own table
// carries made-up records, keeps the game's records of the same types but
// type 26's, whose own record it carries as world 38 does. The first world's
// own worker (type 8) record stands there alone.
using TypeRecords = std::vector<entity::EntityTypeRuntimeMetadata>;

// The type records each of `levels` of the sample plays with, the levels
// loaded one after another in one session.
std::vector<TypeRecords> type_records_of_levels(std::initializer_list<std::uint32_t> levels) {
  auto session = session::GameSession::init(testkit::sample_installation(QEL_SAMPLE_TOOL));
  if (!session) {
    ADD_FAILURE() << session.error().to_string();
    return {};
  }
  EXPECT_TRUE(session->load_auxiliary_ovl(3, 1));
  std::vector<TypeRecords> out;
  for (const std::uint32_t level : levels) {
    EXPECT_TRUE(session->load_level_by_id(level, 1)) << level;
    out.push_back(type_metadata(session->cache(), session->cache().global_entity_model_table()));
  }
  return out;
}

TEST(EntityStore, AWorldsOwnSingleTypeRecordsStandForItsTypesThereAlone) {
  const std::vector<TypeRecords> tables = type_records_of_levels({13, 38});
  ASSERT_EQ(tables.size(), 2u);
  const TypeRecords& first = tables[0];
  const TypeRecords& own = tables[1];
  ASSERT_EQ(first.size(), own.size());
  for (std::uint32_t type = 0; type < first.size(); ++type) {
    const bool taken = type == 53 || type == 8;
    EXPECT_EQ(first[type] == own[type], !taken) << type;
  }
  // The other single types pass with the game's records in both worlds.
  for (const single_type_ground::SingleTypeRow& row : single_type_ground::SINGLE_TYPE_ROWS) {
    const std::uint32_t type = row.entity_type;
    EXPECT_TRUE(single_type_ground::authenticate_metadata_of(type, own[type])) << type;
    EXPECT_EQ(single_type_ground::authenticate_metadata_of(type, first[type]).has_value(), type != 53)
        << type;
  }
}

// A world whose own type table carries a people's record that passes the
// people's level-one check plays with it even beside the game's: world 32's
// people are hurt by half on the craft's channels. Both worlds carry the
// worker's own record for their workers (type 8), and every other type keeps
// the game's.
TEST(EntityStore, AWorldsOwnPeoplesRecordStandsWhereItPassesThePeoplesCheck) {
  constexpr std::uint32_t PERSON = 9;
  constexpr std::uint32_t TYPE26 = 26;  // the first world's own, as well
  const std::vector<TypeRecords> tables = type_records_of_levels({13, 32});
  ASSERT_EQ(tables.size(), 2u);
  const TypeRecords& first = tables[0];
  const TypeRecords& hardy = tables[1];
  ASSERT_EQ(first.size(), hardy.size());
  for (std::uint32_t type = 0; type < first.size(); ++type) {
    EXPECT_EQ(first[type] == hardy[type], type != PERSON && type != TYPE26) << type;
  }
  EXPECT_TRUE(main_base_type9_abort::exact_level_one_type9_metadata(first[PERSON]));
  EXPECT_TRUE(main_base_type9_abort::exact_level_one_type9_metadata(hardy[PERSON]));
  // Only the damage profile's scales of channels 1 to 5 differ (the seven
  // thresholds come first): 256 in the game's, 128 there.
  ASSERT_TRUE(first[PERSON].raw_block_at_0x18 && hardy[PERSON].raw_block_at_0x18);
  auto game_profile = *first[PERSON].raw_block_at_0x18;
  const auto hardy_profile = *hardy[PERSON].raw_block_at_0x18;
  for (std::size_t channel = 1; channel <= 5; ++channel) {
    EXPECT_EQ(game_profile[7 + channel], 256u) << channel;
    EXPECT_EQ(hardy_profile[7 + channel], 128u) << channel;
    game_profile[7 + channel] = 128;
  }
  EXPECT_EQ(game_profile, hardy_profile);
  auto game_record = first[PERSON];
  game_record.raw_block_at_0x18 = hardy[PERSON].raw_block_at_0x18;
  EXPECT_EQ(game_record, hardy[PERSON]);
}

TEST_F(SampleWorldStore, AJoinedNetworkWorldHasNoSpawnedActorsWhileItsHostHasThem) {
  const auto hosted = build({LoadingPurpose::NetworkWorld{true}});
  ASSERT_TRUE(hosted) << hosted.error();
  const auto joined = build({LoadingPurpose::NetworkWorld{false}});
  ASSERT_TRUE(joined) << joined.error();
  EXPECT_LT(joined->manager.entities().size(), hosted->manager.entities().size());
  const auto fresh = build({LoadingPurpose::FreshStart{}});
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ(fresh->manager.entities().size(), hosted->manager.entities().size());
  EXPECT_FALSE(fresh->terrain_snapshot);  // only a restored world keeps the terrain it was built on
}

TEST_F(SampleWorldStore, ANetworkStartPlacesTheHostsPlayer) {
  const Arrival start = start_arrival_over({{0x2000, 0x0100, 0x3000}, 0x4000}, {});
  const auto built = build({LoadingPurpose::NetworkWorld{true}}, start);
  ASSERT_TRUE(built) << built.error();
  ASSERT_TRUE(built->manager.player_id);
  const auto* player = built->manager.find_entity(*built->manager.player_id);
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(player->position_raw() & 0xFFFF'0000'FFFFu, 0x3000'0000'2000u);
}

// The first world's Main Base is known by the base's kind (0x20), with the
// factory death broadcast's victim mark (0x4000), and not by the factory's
// (0x84): the people's base and job searches find it, and the guards' (5),
// the type-13 gunner's (0xC05) and the people's call (0x84) pass it over.
TEST_F(SampleWorldStore, TheFirstWorldsMainBaseIsOfTheBasesKindAndNoFactory) {
  constexpr std::uint32_t MAIN_BASE = 6;
  constexpr std::uint32_t FACTORY = 66;
  const auto built = build({LoadingPurpose::FreshStart{}});
  ASSERT_TRUE(built) << built.error();
  const auto entities = built->manager.entities();
  const auto of_type = [&](std::uint32_t type) {
    return std::ranges::find_if(entities, [&](const entity::Entity& e) { return e.entity_type == type; });
  };
  const auto base = of_type(MAIN_BASE);
  ASSERT_NE(base, entities.end());
  EXPECT_EQ(base->capability_flags, 0x4020u);
  const auto factory = of_type(FACTORY);
  ASSERT_NE(factory, entities.end());
  EXPECT_EQ(factory->capability_flags, 0x84u);
  for (const std::uint32_t passing_over : {0x5u, 0xC05u, 0x84u}) {
    EXPECT_EQ(base->capability_flags & passing_over, 0u) << std::hex << passing_over;
  }
}

// The worlds whose record 7 is a diver-worker: every campaign world whose
// made-up records reach the type (the first world's record 7 is a gunner).
constexpr int DIVER_WORLDS[] = {14, 15, 16, 17, 18, 19, 21, 22, 23, 24, 25, 28, 29,
                                30, 31, 32, 33, 35, 36, 39, 49};

// Each of those worlds plays with its own diver record, which passes the
// divers' metadata check where the game's made-up one fails it, and its
// record 7 is born a four-choice person of it, not built blank: its birth
// waits for the scheduler, which takes it once.
TEST_F(SampleWorldStore, ARecordSevenIsBornADiverOfTheWorldsOwnRecord) {
  constexpr std::uint64_t RECORD = 7;
  constexpr auto DIVER = native_type86::NativeFourChoiceProfile::DiverWorker;
  const auto* game_record = session_->cache().global_entity_type(7);
  ASSERT_NE(game_record, nullptr);
  EXPECT_FALSE(native_type86::validate_metadata(DIVER, entity::EntityTypeRuntimeMetadata::from_section12(*game_record)));
  for_each_world_store(DIVER_WORLDS, [&](int, const BuiltEntityStore& built) {
    const entity::EntityManager& store = built.manager;
    ASSERT_TRUE(native_type86::validate_metadata(DIVER, store.type_metadata[7]));
    const auto found = std::ranges::find(store.entities(), std::optional(RECORD), &entity::Entity::authored_spawn_index);
    ASSERT_NE(found, store.entities().end());
    const entity::Entity& diver = *found;
    EXPECT_EQ(diver.entity_type, 7u);
    ASSERT_TRUE(diver.type86_runtime);
    EXPECT_EQ(diver.type86_runtime->profile, DIVER);
    EXPECT_EQ(diver.type86_runtime->spawn_index, std::optional(RECORD));
    EXPECT_TRUE(diver.type86_runtime->birth_pending);
    EXPECT_TRUE(native_type86::native_type86_allocation_authenticates(diver));
    EXPECT_EQ(diver.health_state.known_value() ? *diver.health_state.known_value() : 0u, 1500u);

    specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;
    specialized_actor_task_production::adopt_native_type86(scheduler, store);
    const auto owners_of = [&] {
      return std::ranges::count_if(scheduler.owners, [&](const auto& owner) { return owner.entity_id() == diver.id; });
    };
    EXPECT_EQ(owners_of(), 1);
    specialized_actor_task_production::adopt_native_type86(scheduler, store);
    EXPECT_EQ(owners_of(), 1) << "a birth is taken once";
  });
}

// The worlds whose record 8 is a worker: the first world, the wreckers'
// world and every world whose made-up records reach the workers' type.
constexpr int WORKER_WORLDS[] = {13, 14, 15, 17, 18, 19, 21, 22, 23, 24, 28, 29, 31, 32, 33, 35, 36, 39, 49};

// Each of those worlds' record 8 is born a worker of the world's own worker
// record, not built blank: with no factory within its job reach it wanders
// about the place it was born, its birth waits for the scheduler, which
// takes it once.
TEST_F(SampleWorldStore, ARecordEightIsBornAWorkerWhoWandersWhereItStands) {
  constexpr std::uint64_t RECORD = 8;
  for_each_world_store(WORKER_WORLDS, [&](int, const BuiltEntityStore& built) {
    entity::EntityManager store = built.manager;
    ASSERT_TRUE(intro2_type8::validate_worker_metadata(8, store.type_metadata[8]));
    const auto found = std::ranges::find(store.entities(), std::optional(RECORD), &entity::Entity::authored_spawn_index);
    ASSERT_NE(found, store.entities().end());
    const entity::Entity& worker = *found;
    EXPECT_EQ(worker.entity_type, 8u);
    ASSERT_TRUE(worker.intro2_type8_runtime);
    const intro2_type8::Intro2Type8Runtime& r = *worker.intro2_type8_runtime;
    EXPECT_EQ(r.origin, intro2_type8::Type8ConstructionOrigin::Native);
    EXPECT_EQ(r.spawn_index, std::optional(RECORD));
    EXPECT_TRUE(r.birth_pending);
    EXPECT_EQ(r.allocation.frame_token, store.actor_lease(worker.id));
    const entity::RawPosition at = entity::RawPosition::from_packed(worker.position_raw());
    EXPECT_EQ(r.anchor_raw, (std::array<std::uint16_t, 3>{at.x, static_cast<std::uint16_t>(at.y), at.z}));
    EXPECT_EQ(worker.health_state.known_value() ? *worker.health_state.known_value() : 0u, 1500u);
    EXPECT_TRUE(intro2_type8::intro2_type8_allocation_authenticates(worker));
    const auto graph = Intro2Type8Owner::published_graph(worker);
    ASSERT_TRUE(graph);
    EXPECT_EQ(graph->kind, intro2_type8::TaskKind::Wander);
    ASSERT_TRUE(worker.pending_birth);
    EXPECT_EQ(worker.pending_birth->frame_token, store.actor_lease(worker.id));

    namespace sched = specialized_actor_task_production;
    sched::SpecializedActorTaskScheduler scheduler;
    EXPECT_EQ(sched::adopt_intro2_type8(scheduler, store), 1u);
    EXPECT_EQ(sched::adopt_intro2_type8(scheduler, store), 0u);  // a birth is taken once
    ASSERT_EQ(scheduler.owners.size(), 1u);
    EXPECT_EQ(scheduler.owners[0].entity_id(), worker.id);
  });
}

// No world of the installation holds a worker that is not one: every spawn
// record of a worker type has its type carry the worker's own record (a
// record of another would stop the world's start), and a world whose
// companion lacks the worker's model holds none.
TEST(EntityStore, EveryWorldsWorkersAreOfTheWorkersOwnRecord) {
  constexpr std::uint32_t WORKER_TYPES[] = {8, 79, 90, 91, 116};
  constexpr int OPENING_STORY = 50;
  auto session = session::GameSession::init(testkit::sample_installation(QEL_SAMPLE_TOOL));
  ASSERT_TRUE(session) << session.error().to_string();
  ASSERT_TRUE(session->load_auxiliary_ovl(3, 1));
  for (int world = 13; world <= OPENING_STORY; ++world) {
    SCOPED_TRACE(world);
    ASSERT_TRUE(session->load_level_by_id(static_cast<std::uint32_t>(world), 1));
    const auto& cache = session->cache();
    const TypeRecords types = type_metadata(cache, cache.global_entity_model_table());
    const auto* level = cache.level_layer();
    ASSERT_TRUE(level != nullptr && level->level.level_desc);
    std::size_t workers = 0;
    for (const auto& spawn : level->level.level_desc->entities) {
      const std::uint32_t type = spawn.u32_at_0x04;
      if (std::ranges::find(WORKER_TYPES, type) == std::end(WORKER_TYPES)) continue;
      ++workers;
      ASSERT_LT(type, types.size());
      const auto valid = intro2_type8::validate_worker_metadata(type, types[type]);
      EXPECT_TRUE(valid) << "type " << type << ": " << (valid ? "" : native_type86::debug_text(valid.error()));
    }
    const bool holds_worker = std::ranges::find(WORKER_WORLDS, world) != std::end(WORKER_WORLDS);
    EXPECT_EQ(workers != 0, holds_worker || world == OPENING_STORY) << workers << " workers";
  }
}

// The first world's people each take the first root their neighbourhood
// gives: the one by the Main Base, beside an infecting creature, goes to its
// job at the base (the job outweighs running away 200 to 10); the one with
// nothing near it wanders. The one on the western shore, beside
// another infecting creature, could wander or run away; born after the
// gunners and the type-26 creature, whose births take their draws from the
// world's random stream first, it draws Wander. The one near the craft's
// start could attract the player's attention or run away; it draws Run Away.
TEST_F(SampleWorldStore, TheFirstWorldsPeopleTakeTheFirstRootsOfTheirNeighbourhoods) {
  using Kind = entity::OrdinaryType9SelectedRuntimeKind;
  struct Pin {
    std::uint16_t x, z;
    Kind kind;
  };
  constexpr Pin PINS[] = {{0x4E00, 0x3E00, Kind::GoToJobPublished},
                          {0x6D00, 0xB400, Kind::WanderNearPublished},
                          {0x2C00, 0x4500, Kind::WanderNearPublished},
                          {0x3E80, 0x3A00, Kind::RunAwayAcquiringPublished}};
  const auto built = build({LoadingPurpose::FreshStart{}});
  ASSERT_TRUE(built) << built.error();
  for (const Pin& pin : PINS) {
    const auto entities = built->manager.entities();
    const auto person = std::ranges::find_if(entities, [&](const entity::Entity& e) {
      const std::uint64_t raw = e.position_raw();
      return e.entity_type == 9 && static_cast<std::uint16_t>(raw) == pin.x && static_cast<std::uint16_t>(raw >> 32) == pin.z;
    });
    ASSERT_NE(person, entities.end()) << std::hex << pin.x << " " << pin.z;
    EXPECT_EQ(person->type9_selected_runtime_kind, pin.kind) << std::hex << pin.x << " " << pin.z;
  }
}

TEST_F(SampleWorldStore, APortablePreviewBuildsAPlainLevelAndPutsThePlayerBack) {
  LoadingPurpose::PortableSlotPreview preview;
  // The raw position word: x 0x2000, y 0x0100, z 0x3000.
  const std::array<std::uint8_t, 8> position{0x00, 0x20, 0x00, 0x01, 0x00, 0x30, 0x00, 0x00};
  std::copy(position.begin(), position.end(), preview.placement.begin() + 4);
  const auto built = build({preview});
  ASSERT_TRUE(built) << built.error();
  ASSERT_TRUE(built->manager.player_id);
  const auto* player = built->manager.find_entity(*built->manager.player_id);
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(player->position_raw() & 0xFFFF'0000'FFFFu, 0x3000'0000'2000u);
}

TEST_F(SampleWorldStore, TheOpeningStoryIsBuiltByItsOwnConstructionAndItsRefusalNamed) {
  struct Refusing final : OpeningWorldConstruction {
    std::optional<OpeningProcessCounter> seen;
    std::expected<entity::EntityManager, std::string> construct_intro2_with_process_counter(
        const qel_formats::levels::LevelDescriptor&, std::span<const entity::EntityTypeRuntimeMetadata>,
        const entity::WorldConstructionContext&, world_fx::WorldFx&, const OpeningProcessCounter& counter) override {
      seen = counter;
      return std::unexpected(std::string("MissingScene"));
    }
  };
  auto refusing = std::make_unique<Refusing>();
  Refusing* construction = refusing.get();
  memory.opening = std::move(refusing);
  const LoadingPurpose story{LoadingPurpose::OpeningStory{MenuShell{}}};
  EntityStoreInputs in{50, story, Arrival{}, nullptr, std::nullopt, false, session_->cache(), fx, 77, 0};
  const auto built = build_entity_store(in, memory);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "Level 50 initialization blocked: captured Intro2 publication: MissingScene");
  ASSERT_TRUE(construction->seen);
  EXPECT_EQ(construction->seen->kind, 38u);
  EXPECT_EQ(construction->seen->tick, 77u);

  // The shipped construction checks that the level is the opening world's
  // own: the session holds the first world's data.
  memory.opening = shipped_opening_construction();
  const auto shipped = build_entity_store(in, memory);
  ASSERT_FALSE(shipped);
  EXPECT_NE(shipped.error().find("captured Intro2 publication: LevelIdentityMismatch"), std::string::npos)
      << shipped.error();
}

// The type-46 craft that an attract construction appends, by its body kind
// (the player craft has kind 0).
const entity::Entity* attract_body(const entity::EntityManager& manager) {
  constexpr std::uint32_t NATIVE_BODY = 5;
  for (const auto& e : manager.entities())
    if (e.entity_type == 46 && e.body_class == NATIVE_BODY) return &e;
  return nullptr;
}

// An attract demo's world is built with a computer-flown craft at the row's
// recorded place, never below 512 raw units over the ground; world 11 has
// none, and neither has a session that holds an earlier world's player. The
// craft is born a flyer, which the flyer family adopts.
TEST_F(SampleAttractWorldStore, AnAttractDemoBuildsItsCraftAtTheRowsStart) {
  const auto* terrain = session_->cache().level_terrain();
  ASSERT_NE(terrain, nullptr);
  const std::int32_t ground = qel_render::gl_backend::retail_terrain_height_raw(terrain->cells, 0x4200, 0x7e00);
  struct Case {
    std::int16_t recorded_y;
    std::uint8_t world;
    bool player_record;
    std::optional<std::int32_t> start_y;  // none: no craft
  };
  const Case cases[] = {
      {-0x7000, 1, false, ground + 512},  // below the ground: lifted
      {0x3000, 1, false, 0x3000},         // well above: kept
      {static_cast<std::int16_t>(ground + 511), 1, false, ground + 512},
      {static_cast<std::int16_t>(ground + 513), 1, false, ground + 513},
      {-0x7000, 11, false, std::nullopt},
      {-0x7000, 1, true, std::nullopt},
      {-0x7000, 11, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "y " << c.recorded_y << " world " << unsigned{c.world} << " held "
                                      << c.player_record);
    const attract_demo::AttractRow row{0x4200, c.recorded_y, 0x7e00, 50, 88, c.world, 18, 1, 0};
    memory.player_record = c.player_record;
    testing::internal::CaptureStderr();
    const auto built = build({LoadingPurpose::AttractDemo{MenuShell{}, row}});
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(built) << built.error();
    EXPECT_EQ(err.find("Attract demo craft held: the session's player record holds the last played world's state "
                       "(pose, health, weapons), which the port does not carry; the world plays without it\n") !=
                  std::string::npos,
              c.player_record && c.world != 11)
        << err;
    EXPECT_EQ(memory.player_record, c.player_record);  // an attract world leaves the session's player alone
    const entity::Entity* craft = attract_body(built->manager);
    ASSERT_EQ(craft != nullptr, c.start_y.has_value());
    EXPECT_EQ(built->manager.attract_craft_enabled, c.start_y.has_value());
    if (craft == nullptr) continue;
    const auto at = entity::RawPosition::from_packed(craft->position_raw());
    EXPECT_EQ(at.x, 0x4200);
    EXPECT_EQ(at.z, 0x7e00);
    EXPECT_EQ(at.y, *c.start_y);
    EXPECT_EQ(entity::attract_craft::attract_craft_id(built->manager), craft->id);
    ASSERT_TRUE(craft->flyer_body);
    EXPECT_TRUE(craft->flyer_body->craft);  // the craft's own flight block
    namespace sched = specialized_actor_task_production;
    const auto* flyers = sched::shipped_family_table().find(sched::SpecializedActorTaskFamily::Intro2FlyerScheduler);
    ASSERT_NE(flyers, nullptr);
    EXPECT_TRUE(flyers->adopt(built->manager, *craft));
  }
  // Any other purpose builds no attract craft in the same world.
  memory.player_record = false;
  const auto fresh = build({LoadingPurpose::FreshStart{}});
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ(attract_body(fresh->manager), nullptr);
  EXPECT_FALSE(fresh->manager.attract_craft_enabled);
}

// An attract demo takes the craft and the program it flies from its world's
// own records, which the flyer code flies; any other purpose keeps the shared
// records. A world whose own records of them are no flyer's builds no craft
// without its flight: its construction stops and says why.
TEST_F(SampleAttractWorldStore, AnAttractDemoFliesTheWorldsOwnCraft) {
  const attract_demo::AttractRow row{0x4200, 0x3000, 0x7e00, 50, 88, 7, 18, 1, 0};
  const auto demo = build({LoadingPurpose::AttractDemo{MenuShell{}, row}});
  ASSERT_TRUE(demo) << demo.error();
  const auto fresh = build({LoadingPurpose::FreshStart{}});
  ASSERT_TRUE(fresh) << fresh.error();
  namespace ipc = entity::in_play_construction;
  const auto& own = session_->cache().level_layer()->level.collision->entries;
  for (const std::uint32_t type : {46u, 51u}) {
    SCOPED_TRACE(type);
    EXPECT_TRUE(ipc::is_game_record(demo->metadata.at(type), own.at(type), type));
    EXPECT_NE(fresh->metadata.at(type), demo->metadata.at(type));
    EXPECT_TRUE(ipc::is_game_record(fresh->metadata.at(type), *session_->cache().global_entity_type(type), type));
  }
  const auto craft = intro2_flyers::flyer_runtime_metadata(demo->metadata, 46);
  ASSERT_TRUE(craft);
  EXPECT_TRUE(intro2_flyers::birth::authenticate_native_flyer_metadata(46, *craft));
}

TEST_F(SampleWorldStore, AnAttractDemoOfAWorldWithoutAFlyingCraftStops) {
  const attract_demo::AttractRow row{0x4200, 0x3000, 0x7e00, 50, 88, 1, 18, 1, 0};
  const auto built = build({LoadingPurpose::AttractDemo{MenuShell{}, row}});
  ASSERT_FALSE(built);
  EXPECT_NE(built.error().find("Level 13 initialization blocked: authored world construction: "), std::string::npos)
      << built.error();
  EXPECT_NE(built.error().find("attract craft: MetadataMismatch"), std::string::npos) << built.error();
}

// The start a row gives: an odd player mode whose flight words are the row's
// cadence and method; none for world 11 or a held player; a fatal stop without
// the level's terrain or objects.
TEST(EntityStore, AnAttractStartComesFromItsRowAndNeedsTheLevelsTerrainAndObjects) {
  const attract_demo::AttractRow row{0x4200, 0x3000, 0x7e00, 50, 88, 2, 18, 1, 0};
  ConstructionMemory memory;
  qel_formats::terrain::TerrainGrid terrain;
  terrain.cells.resize(256 * 256);
  const std::vector<qel_formats::anim_frames::AnimFrameRecord> objects;
  entity::WorldConstructionContext world;
  world.terrain = &terrain;
  world.objects = std::span(objects);
  const AttractStart start = attract_start(row, world, memory);
  EXPECT_EQ(start.kind & 1, 1u);
  EXPECT_EQ(start.craft, (entity::AttractCraftRecord{50, 18, {0x4200, 0x3000, 0x7e00}, 0}));

  attract_demo::AttractRow craftless = row;
  craftless.world = 11;
  EXPECT_EQ(attract_start(craftless, world, memory), AttractStart{});
  memory.player_record = true;
  testing::internal::CaptureStderr();
  EXPECT_EQ(attract_start(row, world, memory), AttractStart{});
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Attract demo craft held: "), std::string::npos);
  memory.player_record = false;

  world.objects.reset();
  EXPECT_THROW(attract_start(row, world, memory), qel_core::FatalStop);
  world.objects = std::span(objects);
  world.terrain = nullptr;
  EXPECT_THROW(attract_start(row, world, memory), qel_core::FatalStop);
  // World 11 never asks for the terrain.
  EXPECT_EQ(attract_start(craftless, world, memory).kind, NO_ATTRACT_CRAFT);
}


// The sample's type 30 is the opening world's K/L ground mover: the shipped
// publications give its actor the components its type prescribes (the first
// payload set: K leans slots 3 and 4, L turns slots 2 and 1), with a zeroed
// bank of 4; a type without them refuses the world.
TEST_F(SampleWorldStore, TheSamplesType30IsAKlGroundMover) {
  const auto built = build(LoadingPurpose{LoadingPurpose::FreshStart{}});
  ASSERT_TRUE(built) << built.error();
  ASSERT_GT(built->metadata.size(), 30u);
  entity::Intro2FamilyPublications& shipped = entity::shipped_intro2_publications();
  const auto components = shipped.kl_components_from_native_constructor(built->metadata[30]);
  ASSERT_TRUE(components) << components.error();
  EXPECT_EQ(components->variables, (std::vector<std::int16_t>{0, 0, 0, 0}));
  EXPECT_EQ(components->sub_k_slots, (std::array<std::uint8_t, 2>{3, 4}));
  EXPECT_EQ(components->sub_l_slots, (std::array<std::uint8_t, 2>{2, 1}));
  EXPECT_EQ(components->sub_l_limits, (std::array<std::int16_t, 2>{8000, 4000}));
  EXPECT_EQ(shipped.kl_components_from_native_constructor(built->metadata[29]).error(), "ComponentTopology");
}

// The sample installation with its opening story loaded, and the store the
// story's load builds.
class SampleOpeningStore : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!session) return;
    ASSERT_TRUE(session->load_auxiliary_ovl(3, 1));
    ASSERT_TRUE(session->load_level_by_id(50, 1));
  }
  std::expected<BuiltEntityStore, std::string> build() {
    EntityStoreInputs in{50, LoadingPurpose{LoadingPurpose::OpeningStory{}}, Arrival{}, nullptr, std::nullopt, false,
                         session->cache(), fx, 0, 0};
    return build_entity_store(in, memory);
  }
  decltype(session::GameSession::init(testkit::sample_installation(QEL_SAMPLE_TOOL))) session =
      session::GameSession::init(testkit::sample_installation(QEL_SAMPLE_TOOL));
  world_fx::WorldFx fx;
  ConstructionMemory memory;
};

// The sample's opening story is built by the opening construction: its class-0
// actors and creatures stand on land, and its type-30 actor gets its K/L
// components and a steering of one of the game's shapes, is born by its
// family's birth at its place and is adopted by the shipped type-30 family as
// one of its members.
TEST_F(SampleOpeningStore, TheOpeningWorldsType30ActorIsBornAFamilyMember) {
  ASSERT_TRUE(session) << session.error().to_string();
  const auto built = build();
  ASSERT_TRUE(built) << built.error();
  const auto& steering = built->metadata[30].steering.known_value();
  ASSERT_TRUE(steering && *steering);
  EXPECT_TRUE(common_mover::sub_d::known_sub_d_descriptor(**steering));

  namespace sched = specialized_actor_task_production;
  const auto* type30 = sched::shipped_family_table().find(sched::SpecializedActorTaskFamily::NativeType30);
  ASSERT_NE(type30, nullptr);
  const auto* level = session->cache().level_layer();
  ASSERT_TRUE(level && level->level.terrain);
  entity::EntityManager store = built->manager;
  std::vector<std::uint32_t> movers;
  for (const entity::Entity& e : store.entities()) {
    if (e.entity_type != 30) continue;
    movers.push_back(e.id);
    EXPECT_TRUE(e.kl_mover) << e.id;
    ASSERT_TRUE(e.type30_runtime) << e.id;
    const entity::RawPosition at = entity::raw_position(e);
    EXPECT_EQ(e.type30_runtime->target.target_position_raw,
              (std::array<std::int16_t, 3>{static_cast<std::int16_t>(at.x), at.y, static_cast<std::int16_t>(at.z)}));
    EXPECT_EQ(e.type30_runtime->slot, 0) << e.id;
    EXPECT_NE(e.actor_task_state(actor_task_owner::ActorTaskSlot::Primary), nullptr) << e.id << ": its first tasks";
  }
  ASSERT_FALSE(movers.empty());
  // Each runs its family's frames on the opening world's ground and stays
  // the family's.
  sched::FamilyTickContext context;
  context.frame_micros = 20000;
  context.terrain = &*level->level.terrain;
  context.world_fx = &fx;
  context.resource_cache = &session->cache();
  for (const std::uint32_t id : movers) {
    auto owner = type30->adopt(store, *store.find_entity(id));
    ASSERT_TRUE(owner) << id;
    const auto* record = owner->get_if<sched::SpecializedActorTaskFamily::NativeType30>();
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(record->native_frame) << id;
    for (int frame = 0; frame < 5; ++frame) {
      auto ticked = type30->tick(store, std::move(*owner), context);
      const auto* outcome = ticked.outcome.get_if<sched::SpecializedActorTaskFamily::NativeType30>();
      ASSERT_TRUE(outcome);
      ASSERT_NE(outcome->kind, sched::CommonFamilyOutcome::Kind::Dropped) << id;
      ASSERT_TRUE(ticked.successor);
      owner = std::move(ticked.successor);
    }
  }
}

// The sample's opening story builds its three workers as workers: each camp
// place's worker carries the record the opening writes (built by the
// capture, the place's Sub-D seed, its spawn record, its birth pending), so
// the scheduler's birth adoption takes each once, in store order, and the
// shipped worker entry runs its frames on the opening ground without a
// refusal.
TEST_F(SampleOpeningStore, TheOpeningWorldsWorkersAreBornWorkersWithTheirCampSeeds) {
  ASSERT_TRUE(session) << session.error().to_string();
  const auto built = build();
  ASSERT_TRUE(built) << built.error();
  entity::EntityManager store = built->manager;

  std::vector<std::uint32_t> workers;
  for (const entity::Intro2RawPlace& place : entity::INTRO2_WORKERS) {
    const auto found = std::ranges::find(store.entities(), place.spawn_index, &entity::Entity::authored_spawn_index);
    ASSERT_NE(found, store.entities().end()) << place.spawn_index;
    const entity::Entity& e = *found;
    workers.push_back(e.id);
    ASSERT_TRUE(e.intro2_type8_runtime) << place.spawn_index;
    const intro2_type8::Intro2Type8Runtime& r = *e.intro2_type8_runtime;
    EXPECT_EQ(r.origin, intro2_type8::Type8ConstructionOrigin::CapturedIntro2);
    EXPECT_EQ(r.sub_d_seed, place.ordinal);
    EXPECT_EQ(r.spawn_index, std::optional<std::uint64_t>{place.spawn_index});
    EXPECT_TRUE(r.birth_pending);
    EXPECT_EQ(r.allocation.frame_token, store.actor_lease(e.id));
    EXPECT_TRUE(intro2_type8::intro2_type8_allocation_authenticates(e)) << place.spawn_index;
    EXPECT_TRUE(Intro2Type8Owner::published_graph(e)) << place.spawn_index;
  }

  namespace sched = specialized_actor_task_production;
  sched::SpecializedActorTaskScheduler scheduler;
  EXPECT_EQ(sched::adopt_intro2_type8(scheduler, store), 3u);
  EXPECT_EQ(sched::adopt_intro2_type8(scheduler, store), 0u);  // a birth is taken once
  ASSERT_EQ(scheduler.owners.size(), 3u);
  for (std::size_t i = 0; i < workers.size(); ++i) {
    EXPECT_EQ(scheduler.owners[i].entity_id(), workers[i]);
    EXPECT_NE(scheduler.owners[i].get_if<sched::SpecializedActorTaskFamily::Intro2Type8>(), nullptr);
  }

  const auto* entry = sched::shipped_family_table().find(sched::SpecializedActorTaskFamily::Intro2Type8);
  ASSERT_NE(entry, nullptr);
  const auto* level = session->cache().level_layer();
  ASSERT_TRUE(level && level->level.terrain);
  sched::FamilyTickContext context;
  context.frame_micros = 20000;
  context.terrain = &*level->level.terrain;
  context.world_fx = &fx;
  context.resource_cache = &session->cache();
  for (sched::SpecializedActorTaskOwner& owner : scheduler.owners) {
    std::optional<sched::SpecializedActorTaskOwner> held = std::move(owner);
    bool advanced = false;
    for (int frame = 0; frame < 50 && held; ++frame) {
      auto ticked = entry->tick(store, std::move(*held), context);
      const auto* outcome = ticked.outcome.get_if<sched::SpecializedActorTaskFamily::Intro2Type8>();
      ASSERT_TRUE(outcome);
      ASSERT_NE(outcome->kind, sched::CommonFamilyOutcome::Kind::Blocked) << outcome->reason.text;
      ASSERT_NE(outcome->kind, sched::CommonFamilyOutcome::Kind::Dropped);
      advanced = advanced || outcome->kind == sched::CommonFamilyOutcome::Kind::Advanced;
      held = std::move(ticked.successor);
    }
    EXPECT_TRUE(advanced);
  }
}

// The air's drag takes floor(drag × step / (mass × 8)) / 2^15 of a body's
// velocity in one step; from a whole velocity on, the velocity overshoots
// and, past twice, grows until it wraps. Every body of every world that
// feels the drag (all but those whose environment flags leave it out) keeps
// that share under the whole even on the longest step the scheduler grants.
TEST(EntityStore, EveryWorldsAirDragSlowsItsBodiesWithoutOvershooting) {
  constexpr std::uint32_t WHOLE = 1u << 15;
  std::vector<int> worlds(38);
  std::iota(worlds.begin(), worlds.end(), 13);
  for_each_world_store(worlds, [&](int, const BuiltEntityStore& built) {
    const std::uint32_t drag = built.manager.environment.air_drag;
    for (const entity::Entity& e : built.manager.entities()) {
      const std::uint32_t* flags = e.effective_flags.known_value();
      if (e.mass == 0 || (flags != nullptr && (*flags & entity::environment_flag::DRAG) == 0)) continue;
      EXPECT_LT(common_mover::environment::drag_coefficient(drag, frame_time::MAX_FRAME_MICROS, e.mass), WHOLE)
          << "drag " << drag << ", entity " << e.id << " of type " << e.entity_type << ", mass " << e.mass;
    }
  });
}

// A flyer holds its height by its pitch alone: the flight pitches the nose
// up below its hover clearance and down above it, and the thrust along the
// nose carries it up or down against gravity. Nothing in that loop damps
// the climb and the fall but the air's drag; in still air each swing
// overshoots the last and the flyer dives into the ground. The flyers' world
// has air thick enough that each of its flyers, let go over flat land at
// its hover clearance, settles there: it never comes within 512 raw units
// of the ground, and after six seconds it keeps its height within 64.
TEST(EntityStore, TheFlyersWorldsAirSettlesEachFlyerAtItsHoverHeight) {
  namespace flyers = intro2_flyers;
  constexpr std::uint32_t FRAME = 20000;
  constexpr std::int16_t START = 1024;
  auto flat = testkit::flat_terrain(0, 0);
  const qel_formats::terrain::TerrainGrid terrain = testkit::terrain_grid(testkit::without_sea(flat));
  const int world[] = {47};
  std::set<std::uint32_t> flown;
  for_each_world_store(world, [&](int, const BuiltEntityStore& built) {
    const entity::FlyerEnvironmentProfile air{.drag = built.manager.environment.air_drag};
    for (const entity::Entity& born : built.manager.entities()) {
      if (!born.flyer_body || born.entity_type == 46) continue;
      const auto& metadata = built.manager.type_metadata[born.entity_type];
      const auto* table = flyers::flyer_mover_flight_table(born.entity_type, metadata);
      ASSERT_NE(table, nullptr);
      // The thrust is the drawn byte above the type's base: the least and the most it can be.
      const std::int32_t base = flyers::sub_g_base_target_speed(*table);
      for (const std::int32_t thrust : {base, base + 255}) {
        SCOPED_TRACE(testing::Message() << "entity " << born.id << " of type " << born.entity_type << ", thrust "
                                        << thrust);
        entity::Entity e = born;
        e.flyer_body->sub_g->target_word = thrust;
        e.set_position_raw(entity::RawPosition{0x8000, START, 0x8000}.packed());
        entity::set_velocity_raw(e, {0, 0, 0});
        e.attitude = 0;
        flyers::WanderNearPrivateState target{};
        target.target_position_raw = {0x7000, START, 0x7000};
        target.direction = 1;
        const flyers::FlyerTaskFrameInputs frame{.metadata = metadata, .terrain = terrain, .elapsed_micros = FRAME};
        qel_formats::world_random::WorldRandom random{0x1234};
        std::int16_t lowest = START, settled_low = 0x7FFF, settled_high = -0x8000;
        for (int f = 0; f < 600; ++f) {
          const auto moved = flyers::run_flyer_mover_frame(e, *e.flyer_body, frame, target, random);
          ASSERT_TRUE(moved.has_value()) << debug_text(moved.error());
          e.body_basis = hover::HoverBasis::from_angle_words(hover::saturating_heading_word_from_radians(e.heading),
                                                             static_cast<std::uint16_t>(e.attitude),
                                                             static_cast<std::uint16_t>(e.attitude >> 16));
          ASSERT_TRUE(entity::apply_effective8_flyer_environment(e, air, &terrain, FRAME));
          const entity::RawVelocity v = entity::raw_velocity(e);
          entity::RawPosition p = entity::raw_position(e);
          p.y = static_cast<std::int16_t>(p.y + v[1] * static_cast<std::int32_t>(FRAME) / (1 << 20));
          e.set_position_raw(p.packed());
          lowest = std::min(lowest, p.y);
          if (f >= 300) {
            settled_low = std::min(settled_low, p.y);
            settled_high = std::max(settled_high, p.y);
          }
        }
        EXPECT_GT(lowest, 512);
        EXPECT_LE(settled_high - settled_low, 64);
      }
      flown.insert(born.entity_type);
    }
  });
  EXPECT_EQ(flown, (std::set<std::uint32_t>{14, 15, 39, 41, 87, 108}));
}

}  // namespace
}  // namespace qel_game::loading::entity_store_test
