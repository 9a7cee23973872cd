#include "qel_game/scheduler/hive_services.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "qel_formats/levels.hpp"
#include "qel_game/families/intro2_type8/world.hpp"
#include "testkit/cache_models.hpp"
#include "testkit/doubles/family_services.hpp"
#include "qel_game/presentation/gameplay_notifications.hpp"
#include "testkit/doubles/hive.hpp"
#include "testkit/flyer_types.hpp"
#include "testkit/ground_family_types.hpp"
#include "testkit/in_play_world.hpp"
#include "testkit/level_one_types.hpp"
#include "testkit/levels_writer.hpp"
#include "testkit/type10_family_types.hpp"
#include "testkit/type13_type.hpp"
#include "testkit/type38_family_types.hpp"

namespace qel_game::specialized_actor_task_production::hive::hive_services_test {
namespace {

using entity::Entity;
using entity_emitters::HiveBirthRowRuntime;
using Family = SpecializedActorTaskFamily;

constexpr std::uint32_t HIVE = 7;
constexpr std::uint32_t FIRST_CHILD = 100;
constexpr std::uint16_t HIVE_MODEL = 290;
constexpr std::uint64_t LEASE_HIGH = std::uint64_t{7} << 32;  // the in-play world's lease word

testkit::CollisionSpec steering_type() {
  return testkit::single_choice_type(280, 12).component('D', std::vector<std::uint8_t>(12, 0));
}

// A level whose types can all be born of a hive, with flat ground at 64 raw
// units and the sea far below, described with its sea-surface switch off.
testkit::InPlayWorld hive_level(testkit::InPlayLevelShape shape = {}) {
  std::map<std::uint32_t, testkit::CollisionSpec> blueprints;
  for (std::uint32_t type : {18u, 25u, 26u, 94u}) blueprints[type] = steering_type();
  // A worker's birth checks its type's canonical record, and its model (559).
  blueprints[8] = testkit::canonical_worker_type();
  // Their births check the family's own record.
  blueprints[38] = testkit::type38_family_type(0);
  blueprints[76] = testkit::ground_family_type(76);
  blueprints[14] = testkit::flyer_collision_type(14);
  blueprints[13] = testkit::type13_collision_type();
  blueprints[10] = testkit::type10_family_collision_type(0);
  blueprints[57] = testkit::type57_collision_type();
  testkit::InPlayWorld world(130, blueprints, testkit::terrain_grid(testkit::flat_terrain(2, -2000)), 1260, shape);
  level::LevelState described = world.level();
  described.level_desc = *qel_formats::levels::parse_level_descriptor(
      testkit::LevelDescWriter("hive level").sea(0, {0, 0}, {0, 0, 0}, {0, 0}).section().payload);
  world.cache.append_level(std::move(described));
  return world;
}

HiveBirthRowRuntime row_of(std::int32_t birth_kind) {
  HiveBirthRowRuntime row;
  row.birth_kind = birth_kind;
  row.minimum_delay_micros = 1000000;
  row.delay_range_micros = 5000000;
  row.maximum_living_children = 3;
  return row;
}

// A hive with an authored component at raw (0x1000, 0x0400, 0x2000), in the
// middle of the view, bearing through the shipped services.
struct HiveLevel {
  testkit::InPlayWorld world = hive_level();
  gameplay_notifications::GameplayNotifications notifications;
  testkit::RecordingInfectionWriter writer;
  std::int32_t hive_word = 0;
  entity::FamilyServicesDouble families;
  ShippedHiveServices services;

  // `family_fakes`: the children's families answer through `families`;
  // otherwise the shipped family services do.
  explicit HiveLevel(const std::vector<std::int32_t>& birth_kinds, bool family_fakes = true,
                     testkit::InPlayLevelShape shape = {})
      : world(hive_level(shape)), services(family_fakes ? &families : nullptr) {
    Entity hive = Entity::unresolved_port_entity(HIVE, 5, 67, 67);
    hive.position = {16.0f, 4.0f, 32.0f};
    entity_emitters::AuthoredRadialEmitterController component;
    component.authored = 1;
    component.birth_runtime.emplace();
    for (std::int32_t kind : birth_kinds) component.birth_runtime->rows.push_back(row_of(kind));
    hive.radial_emitter = std::move(component);
    // Its mouth is open at its own place, and its live model (290, 64 high) throws the newborn out.
    entity::HiveRecord mouth;
    mouth.mouth_raw = {0x1000, 0x0400, 0x2000};
    hive.hive = mouth;
    hive.state_flags = {0, 0xFFFFFFFF};
    hive.active_model = HIVE_MODEL;
    hive.model_slots[0] = HIVE_MODEL;
    testkit::change_cache_model(world.cache, HIVE_MODEL, [](qel_formats::models::ModelEntry& m) { m.plane_info = 64u << 16; });
    world.manager.append_live_entity(std::move(hive));
    world.manager.next_entity_id = FIRST_CHILD;
  }

  std::vector<HiveBirthRowRuntime>& rows() {
    return world.manager.find_entity(HIVE)->radial_emitter->birth_runtime->rows;
  }
  HiveTickResult tick() {
    return tick_hive_component({world.manager,
                                HIVE,
                                world.cache,
                                world.world_fx,
                                {&hive_word, {0x1000, 0x0400, 0x2000, 0, 4, 4}},
                                notifications,
                                20000,
                                10,
                                false,
                                0,
                                services,
                                writer});
  }
};

TEST(ShippedHiveServices, HiveTickBearsOneChildPerRowAsOwnersOfTheRouteFamilies) {
  struct Route {
    std::int32_t child_type;
    Family family;
  };
  const Route routes[] = {
      {38, Family::NativeType38Family},   {10, Family::Intro2Type10},
      {8, Family::Intro2Type8},           {13, Family::Intro2Type13SearchAttack},
      {14, Family::Intro2FlyerScheduler}, {25, Family::SharedFish},           {26, Family::Intro2Type26},
      {57, Family::Intro2Type57},         {76, Family::NativeType76Family},
      {94, Family::Intro2Type94},
  };
  // Each row is born by a hive of its own: a newborn holds its ejection slot
  // until its family publishes its state, so the hive's next child waits
  // (and the slot's timer waits too: the families here publish none). A
  // type-18 child's birth checks its type's own record: the single types'
  // tests show it.
  for (const Route& r : routes) {
    SCOPED_TRACE(r.child_type);
    HiveLevel level({r.child_type}, false);
    const HiveTickResult result = level.tick();
    for (const std::string& line : result.diagnostics) {
      EXPECT_NE(line.find("EjectionTimer { slot_index: 0, block: ChildState { child_handle: 100 } }"), std::string::npos)
          << line;
    }
    ASSERT_EQ(result.births.size(), 1u);
    const std::uint32_t id = FIRST_CHILD;
    const SpecializedActorTaskOwner& owner = result.births[0].owner;
    EXPECT_EQ(owner.family(), r.family);
    EXPECT_EQ(owner.entity_id(), id);
    if (const std::optional<ActorLease> lease = owner.parking_lease()) {
      EXPECT_EQ(lease->frame_token, LEASE_HIGH | id);
    }
    const Entity* child = level.world.manager.find_entity(id);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->entity_type, static_cast<std::uint32_t>(r.child_type));
    EXPECT_EQ(child->parent_flag, 1u);
    EXPECT_EQ(child->parent_id, HIVE);
    EXPECT_EQ(level.rows()[0].living_children, std::vector<std::uint32_t>{id});
    EXPECT_EQ(level.rows()[0].births, 1);
    EXPECT_EQ(level.world.manager.next_entity_id, FIRST_CHILD + 1);

    // The records the pass takes over: a fish's holds its lease, a ground
    // family's view the child's lease and its (empty) task slots.
    if (r.family == Family::SharedFish) {
      const auto* fish = owner.get_if<Family::SharedFish>();
      ASSERT_NE(fish, nullptr);
      EXPECT_EQ(fish->frame_token, LEASE_HIGH | id);
      EXPECT_EQ(fish->entity_id, id);
    }
    if (r.family == Family::NativeType76Family) {
      const auto* view = owner.get_if<Family::NativeType76Family>();
      ASSERT_NE(view, nullptr);
      EXPECT_EQ(view->frame_token, LEASE_HIGH | id);
      EXPECT_EQ(view->slot, 0);
      // Its birth published its first behaviour's tasks.
      EXPECT_TRUE(view->task_slots[0].has_value());
    }
  }
}

// A hive's worker is born a worker of its family, where the hive put it
// down: its record written (no spawn record, its birth pending), its root
// Wander (no factory in reach), and the owner the pass takes is the one its
// birth gives. Driven by that owner the worker walks; the bare owner of
// its id and lease alone describes no worker and stops it at once.
TEST(ShippedHiveServices, AHivesWorkerIsBornAndWalksUnderTheOwnerItsBirthGives) {
  // The worker's frame reads its type's record in the game's table and
  // meets the ground with no effect of its own.
  HiveLevel level({8}, false, {.shared_records = true});
  entity::EntityManager& store = level.world.manager;
  store.type_metadata[8].surface_effects =
      entity_collision_state::RetailRuntimeValue<entity_collision_state::SurfaceEffects>::known({0, 0});
  const qel_formats::world_random::WorldRandom before = level.world.world_fx.random;
  const HiveTickResult result = level.tick();
  ASSERT_EQ(result.births.size(), 1u);
  const auto* owner = result.births[0].owner.get_if<Family::Intro2Type8>();
  ASSERT_NE(owner, nullptr);
  const Entity& child = *store.find_entity(FIRST_CHILD);
  ASSERT_TRUE(child.intro2_type8_runtime);
  const intro2_type8::Intro2Type8Runtime& runtime = *child.intro2_type8_runtime;
  EXPECT_TRUE(runtime.birth_pending);
  EXPECT_FALSE(runtime.spawn_index);
  EXPECT_EQ(runtime.origin, intro2_type8::Type8ConstructionOrigin::Native);
  EXPECT_EQ(runtime.anchor_raw[0], 0x1000);
  EXPECT_EQ(runtime.anchor_raw[2], 0x2000);
  EXPECT_FALSE(child.pending_birth) << "the hive hands the worker's owner to the pass itself";
  EXPECT_NE(level.world.world_fx.random, before) << "its seat and its root drew";

  const auto given = intro2_type8::birth_owner(child);
  ASSERT_TRUE(given);
  EXPECT_EQ(*owner, *given);
  EXPECT_EQ(owner->allocation.allocation.frame_token, LEASE_HIGH | FIRST_CHILD);
  EXPECT_EQ(owner->kind, intro2_type8::TaskKind::Wander);
  EXPECT_TRUE(Intro2Type8Owner::completed_hit_boundary(*owner, store)) << "a hit may take the newborn";

  const qel_formats::terrain::TerrainGrid& terrain = *level.world.level().terrain;
  const intro2_type8::Intro2Type8FrameInputs inputs{.resources = &level.world.cache,
                                                    .world_fx = &level.world.world_fx,
                                                    .terrain = &terrain,
                                                    .prefix_micros = 20'000,
                                                    .task_micros = 20'000,
                                                    .tick = 10};
  Intro2Type8Owner blank;
  blank.frame_token = LEASE_HIGH | FIRST_CHILD;
  blank.entity_id = FIRST_CHILD;
  EXPECT_FALSE(Intro2Type8Owner::completed_hit_boundary(blank, store));
  const entity::Entity kept = child;
  const intro2_type8::Intro2Type8Tick stopped = intro2_type8::tick_intro2_type8(store, blank, inputs);
  EXPECT_NE(stopped.outcome.kind, intro2_type8::Intro2Type8WorldOutcome::Kind::Advanced);
  EXPECT_EQ(*store.find_entity(FIRST_CHILD), kept) << "a refused owner leaves the worker as it was";

  const std::array<float, 3> start = child.position;
  Intro2Type8Owner driven = *owner;
  for (int frame = 0; frame < 300; ++frame) {
    intro2_type8::Intro2Type8Tick ticked = intro2_type8::tick_intro2_type8(store, driven, inputs);
    ASSERT_TRUE(ticked.owner) << "frame " << frame;
    ASSERT_NE(ticked.outcome.kind, intro2_type8::Intro2Type8WorldOutcome::Kind::Blocked)
        << "frame " << frame << ": " << native_type86::debug_text(*ticked.outcome.reason);
    driven = std::move(*ticked.owner);
  }
  const Entity& walked = *store.find_entity(FIRST_CHILD);
  const float dx = walked.position[0] - start[0];
  const float dz = walked.position[2] - start[2];
  EXPECT_GT(dx * dx + dz * dz, 0.25f) << "the worker walked at least half a unit";
}

// A hive's worker of a type whose record is not the canonical worker's is
// refused before anything is built, and its row tries again.
TEST(ShippedHiveServices, AWorkerOfANonCanonicalRecordIsRefusedEarly) {
  HiveLevel level({79}, false);
  const qel_formats::world_random::WorldRandom before = level.world.world_fx.random;
  const std::size_t entities = level.world.manager.entities().size();
  const HiveTickResult result = level.tick();
  ASSERT_EQ(result.diagnostics.size(), 1u);
  EXPECT_NE(result.diagnostics[0].find("WorkerMetadata(Runtime("), std::string::npos) << result.diagnostics[0];
  EXPECT_TRUE(result.births.empty());
  EXPECT_EQ(level.world.manager.entities().size(), entities);
  EXPECT_EQ(level.world.world_fx.random, before);
  EXPECT_EQ(level.rows()[0].disabled, 0);
}

// A child whose family has not published its state yet (a type-26 actor's)
// holds its ejection slot as a body no longer alive: the hive's next newborn
// is refused there. A type-10 child, whose family publishes its state at its
// birth, leaves the slot to the next.
TEST(ShippedHiveServices, ANewbornWithoutItsStateHoldsTheEjectionSlot) {
  HiveLevel level({26, 13}, false);
  const HiveTickResult result = level.tick();
  ASSERT_FALSE(result.diagnostics.empty());
  EXPECT_NE(result.diagnostics.front().find("Ejection { child_handle: 101, block: Host(ChildState { child_handle: 100 }) }"),
            std::string::npos)
      << result.diagnostics.front();

  HiveLevel published({10, 13}, false);
  const HiveTickResult both = published.tick();
  EXPECT_TRUE(both.diagnostics.empty()) << both.diagnostics.front();
  EXPECT_EQ(both.births.size(), 2u);
}

// An early refusal leaves the level as it was and the row to try again next
// frame; a late one gives the row up, and a fish its owner would not adopt
// stays in the level.
TEST(ShippedHiveServices, RefusedBirthsReachTheHiveAsRowBlocks) {
  struct Case {
    const char* what;
    std::int32_t birth_kind;
    std::function<void(HiveLevel&)> set_up;
    std::string block;
    bool row_given_up;
  };
  const Case cases[] = {
      {"a level described without its sea-surface switch", 25,
       [](HiveLevel& h) {
         level::LevelState undescribed = h.world.level();
         undescribed.level_desc.reset();
         h.world.cache.append_level(std::move(undescribed));
       },
       "SurfaceUnavailable", false},
      {"a type no hive bears", 1, {}, "Native(UnsupportedType(1))", false},
      {"a negative birth kind", -1, {}, "Native(UnsupportedType(4294967295))", false},
      {"a store without native allocation", 25, [](HiveLevel& h) { h.world.manager.native_allocation = false; },
       R"(Native(Missing("native body stamp lineage")))", false},
      {"a fish whose owner will not adopt it", 25,
       [](HiveLevel& h) { h.families.play_adoption_errors[entity::PlayBirthFamily::Fish] = "Allocation"; },
       "Refused(FishOwner(Allocation))", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HiveLevel level({c.birth_kind});
    if (c.set_up) c.set_up(level);
    const std::size_t entities = level.world.manager.entities().size();

    const HiveTickResult result = level.tick();
    EXPECT_EQ(result.diagnostics, std::vector<std::string>{
                                      "Hive7: creature feature blocked: Row { row_index: 0, block: " + c.block + " }"});
    EXPECT_TRUE(result.births.empty());
    const HiveBirthRowRuntime& row = level.rows()[0];
    EXPECT_EQ(row.disabled, c.row_given_up ? 1 : 0);
    EXPECT_EQ(row.timer_micros, 0) << "the row's timer stays run out";
    EXPECT_TRUE(row.living_children.empty());
    EXPECT_EQ(row.births, 0);
    EXPECT_EQ(level.world.manager.entities().size(), entities + (c.row_given_up ? 1 : 0));
    EXPECT_EQ(level.world.manager.next_entity_id, FIRST_CHILD + (c.row_given_up ? 1 : 0));

    // The next frame tries an early-refused row again and leaves a given-up one alone.
    const HiveTickResult again = level.tick();
    EXPECT_EQ(again.diagnostics.size(), c.row_given_up ? 0u : 1u);
  }
}

}  // namespace
}  // namespace qel_game::specialized_actor_task_production::hive::hive_services_test
