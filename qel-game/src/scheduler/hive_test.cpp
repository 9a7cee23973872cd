/*
 * Drives the hive's tick one frame at a time and checks what it leaves in the store, the random
 * state, the services and the diagnostics. HiveWorld owns everything a tick borrows, so a test
 * arranges the hive, calls tick and reads back the same objects, often changing them between two
 * ticks. The services double records constructions, ejections and finishes and can be told to
 * fail, which lets a test tell a birth that was never tried from one that was refused. The tick
 * returns its diagnostics as text lines, and the scheduler decides which of them are printed. The
 * view test and the line printing are also checked on their own, without a hive.
 */
#include "qel_game/scheduler/hive.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "qel_game/data/resource_cache.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/doubles/hive.hpp"
#include "testkit/terrain_grid.hpp"

namespace qel_game::specialized_actor_task_production::hive::hive_test {
namespace {

using entity::Entity;
using entity_emitters::AuthoredRadialEmitterController;
using entity_emitters::HiveBirthRowRuntime;
using entity_emitters::HiveBirthRuntime;

constexpr std::uint32_t HIVE = 7;
constexpr std::uint32_t FRAME = 20000;
// The dead bit of an entity's state word. A state bit counts where known_mask covers it, so the
// tests make a child's life unknown by clearing the mask and not the value.
constexpr std::uint32_t DEAD = 0x4000;

// None is a level that has no terrain, NoLevel a cache that holds no level at all. The tick has to
// report both the same way.
enum class Terrain { None, NoLevel, Flat };

resource_cache::ResourceCache cache_with(Terrain terrain) {
  resource_cache::ResourceCache cache({});
  if (terrain == Terrain::NoLevel) return cache;
  level::LevelState level;
  if (terrain == Terrain::Flat) level.terrain = testkit::terrain_grid(testkit::flat_terrain(1, -1000));
  cache.append_level(std::move(level));
  return cache;
}

// A hive of type 67 at (64, 2, 80) with an authored component, in a store
// whose type 67 has 400 authored health.
Entity hive_entity(bool authored = true) {
  Entity hive = Entity::unresolved_port_entity(HIVE, 5, 67, 67);
  hive.position = {64.0f, 2.0f, 80.0f};
  AuthoredRadialEmitterController component;
  component.authored = authored ? 1 : 0;
  // With this timer on, an authored component's authored_timer_micros grows by the frame's length,
  // which lets tests see whether the timers moved.
  component.authored_timer_on = 1;
  hive.radial_emitter = std::move(component);
  // An authored hive's health stays unresolved, and its tick does not ask for it. A live
  // component's is checked, so it gets 300, deliberately different from the type's 400 so that a
  // change by the tick shows.
  if (!authored) hive.health_state = entity::RetailRuntimeValue<std::uint32_t>::known(300);
  return hive;
}

// A live child of the hive's: its dead bit known, clear unless `dead`.
Entity child(std::uint32_t id, bool dead = false) {
  Entity e = Entity::unresolved_port_entity(id, 5, 12, 12);
  if (dead) e.state_flags.value |= DEAD;
  return e;
}

// A row that is due at once unless given a timer: at zero the next tick tries a birth. Its next
// delay is then 1,000,000 micros plus a random part of 5,000,000, so from one second to just under
// six. It has room for three living children.
HiveBirthRowRuntime row(std::int32_t timer = 0) {
  HiveBirthRowRuntime r;
  r.birth_kind = 12;
  r.minimum_delay_micros = 1000000;
  r.delay_range_micros = 5000000;
  r.maximum_living_children = 3;
  r.timer_micros = timer;
  return r;
}

// One hive with all that its tick reads and writes. The tick gets references to these members, so
// what it changes stays for the next tick and for the checks.
struct HiveWorld {
  entity::EntityManager store;
  resource_cache::ResourceCache cache;
  world_fx::WorldFx fx;
  gameplay_notifications::GameplayNotifications notifications;
  std::int32_t hive_word = 0;
  testkit::HiveServicesDouble services;
  testkit::RecordingInfectionWriter writer;
  // The raw position is the hive's own at 256 raw units to the world unit: 64 is 0x4000, 2 is
  // 0x200 and 80 is 0x5000. The last three words are the slope, the half width and the depth.
  HiveViewDetail view{0x4000, 0x200, 0x5000, 0, 4, 4};  // the hive in the middle of the box
  std::uint8_t birth_row_selector = 0;

  explicit HiveWorld(Terrain terrain = Terrain::Flat, Entity hive = hive_entity()) : cache(cache_with(terrain)) {
    // The metadata is indexed by entity type, so 68 rows are the fewest that hold type 67.
    store.type_metadata.resize(68);
    store.type_metadata[67].initial_health = 400;
    store.append_live_entity(std::move(hive));
    // The first child born gets id 100, clear of the ids the tests place by hand.
    store.next_entity_id = 100;
    fx.random.state = 12345;
  }
  // Looks the hive up afresh on each call, so that no reference has to be kept over a tick or an
  // append, both of which can add entities to the store.
  AuthoredRadialEmitterController& component() { return *store.find_entity(HIVE)->radial_emitter; }
  HiveBirthRowRuntime& first_row() { return component().birth_runtime->rows[0]; }
  // Starts a new birth runtime, so ejection slots and release notes set before this call are lost.
  void give_rows(std::vector<HiveBirthRowRuntime> rows) {
    component().birth_runtime.emplace();
    component().birth_runtime->rows = std::move(rows);
  }
  HiveTickResult tick(std::uint32_t frame = FRAME) {
    return tick_hive_component({store,
                                HIVE,
                                cache,
                                fx,
                                {&hive_word, view},
                                notifications,
                                frame,
                                10,
                                false,
                                birth_row_selector,
                                services,
                                writer});
  }
};

// A missing terrain blocks the component's prefix and with it the births, but not the timers, the
// emission or the finish.
TEST(HiveTick, LevelWithoutTerrainReportsMissingTerrainOnceAndBreedsNothing) {
  for (const Terrain terrain : {Terrain::None, Terrain::NoLevel}) {
    HiveWorld world(terrain);
    world.give_rows({row()});
    world.component().emission_word = 9000;
    // One scheduler takes the lines of all 100 frames, so the expected single line shows that it
    // drops repeats. The second terrain case has a scheduler of its own and prints the line again.
    SpecializedActorTaskScheduler scheduler;
    testing::internal::CaptureStderr();
    for (int frame = 0; frame < 100; ++frame) {
      const HiveTickResult result = world.tick();
      EXPECT_FALSE(result.infection_changed);
      EXPECT_TRUE(result.births.empty());
      scheduler.record_hive_diagnostics(result.diagnostics);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Hive7: component prefix blocked: MissingTerrain\n");
    EXPECT_TRUE(world.services.construct_calls.empty());
    // The row was due from the start. Its timer still at zero shows that the rows were not served,
    // since a birth would have set a new delay.
    EXPECT_EQ(world.first_row().timer_micros, 0);
    // The timers and the particles still move.
    EXPECT_EQ(world.component().authored_timer_micros, 100 * static_cast<std::int32_t>(FRAME));
    EXPECT_GT(world.fx.pool.live_count, 0u);
    EXPECT_EQ(world.services.finished.size(), 100u);
  }
}

// A seed whose first draw gives at least (or below) `threshold` in its upper half.
std::uint32_t seed_drawing(bool high) {
  for (std::uint32_t seed = 1;; ++seed) {
    // Each seed is tried on a fresh generator, because the delay takes the first draw the hive's
    // tick makes.
    qel_formats::world_random::WorldRandom r{seed};
    const std::uint32_t draw = r.next() >> 16;
    if (high ? draw >= 0xFF00 : draw < 0x100) return seed;
  }
}

TEST(HiveTick, BirthDelayRangeOfSecondsStaysWithinTheRow) {
  // The low and high seeds reach both ends of the range. A draw of 255 gives 1,000,000 + (255 *
  // 5,000,000 >> 16) = 1,019,454, and one of 0xFF00 gives 5,980,468, still under six seconds.
  for (const std::uint32_t seed : {seed_drawing(false), seed_drawing(true), 12345u}) {
    HiveWorld world;
    world.give_rows({row()});
    world.fx.random.state = seed;
    qel_formats::world_random::WorldRandom expected{seed};
    // The product needs 64 bits: with a range of 5,000,000, a draw of 430 or more already exceeds
    // a signed 32-bit word.
    const std::int64_t draw = expected.next() >> 16;
    world.tick();
    const std::int32_t timer = world.first_row().timer_micros;
    EXPECT_GE(timer, 1000000) << seed;
    EXPECT_LT(timer, 6000000) << seed;
    EXPECT_EQ(timer, 1000000 + ((draw * 5000000) >> 16)) << seed;
  }
}

TEST(HiveTick, NewChildIsMarkedCountedEjectedAndReported) {
  HiveWorld world;
  world.give_rows({row()});
  const HiveTickResult result = world.tick();
  ASSERT_EQ(world.services.construct_calls.size(), 1u);
  const auto& call = world.services.construct_calls[0];
  EXPECT_EQ(call.birth_kind, 12);
  EXPECT_EQ(call.hive_id, HIVE);
  // The construction is given the hive's packed raw position, not its float one.
  EXPECT_EQ(call.hive_position_raw, world.store.find_entity(HIVE)->position_raw());
  const Entity* born = world.store.find_entity(100);
  ASSERT_NE(born, nullptr);
  EXPECT_EQ(born->parent_flag, 1u);
  EXPECT_EQ(born->parent_id, HIVE);
  EXPECT_EQ(world.first_row().living_children, std::vector<std::uint32_t>{100});
  EXPECT_EQ(world.first_row().births, 1);
  EXPECT_EQ(world.services.ejected, std::vector<std::uint32_t>{100});
  EXPECT_TRUE(result.diagnostics.empty());

  // The first birth set a delay of at least 1,000,000 micros, or 50 frames, so the row is made due
  // again by hand. The row has room for a second child.
  world.first_row().timer_micros = 0;
  // Ejection comes after construction, so its failure names a child that already has its id, 101.
  world.services.ejection_error = qel_core::DebugVerbatim{"ZeroModelExtentRow"};
  const HiveTickResult blocked = world.tick();
  EXPECT_EQ(blocked.diagnostics,
            std::vector<std::string>{"Hive7: creature feature blocked: Ejection { child_handle: 101, block: "
                                     "ZeroModelExtentRow }"});
}

// A row of the other pass, or one with all its births done, is left wholly alone, while a waiting
// row loses one frame: 50000 - 20000 = 30000. That row's maximum_total of 0 with 0 births does not
// stop it, so zero sets no limit.
TEST(HiveTick, RowsThatMayNotBreedKeepTheirTimers) {
  struct RowCase {
    const char* name;
    std::uint8_t flags;
    std::int32_t maximum_total;
    std::int32_t births;
    std::int32_t timer_before;
    std::int32_t timer_after;
  };
  constexpr RowCase CASES[] = {
      {"counting down", 0, 0, 0, 50000, 30000},
      {"other pass", 2, 0, 0, 50000, 50000},
      {"other pass, expired", 2, 0, 0, -5, -5},
      {"all births done", 0, 2, 2, -5, -5},
  };
  for (const auto& c : CASES) {
    HiveWorld world;
    HiveBirthRowRuntime r = row(c.timer_before);
    r.flags = c.flags;
    r.maximum_total_births = c.maximum_total;
    r.births = c.births;
    world.give_rows({r});
    // An expired timer is run for three frames to show that it does not drift further below zero.
    for (int frame = 0; frame < (c.timer_before < 0 ? 3 : 1); ++frame) world.tick();
    EXPECT_EQ(world.first_row().timer_micros, c.timer_after) << c.name;
    EXPECT_TRUE(world.services.construct_calls.empty()) << c.name;
  }
}

TEST(HiveTick, RefusedConstructionRetriesAndAnUnexpectedOutcomeDisablesTheRow) {
  HiveWorld world;
  world.give_rows({row(), row()});
  // The double hands out these answers in the order of the calls, so row 0 gets the error and row
  // 1 the outcome that is not a created child. An error leaves the row due and enabled for another
  // try, while such an outcome disables it for good.
  world.services.constructions.push_back(std::unexpected(qel_core::DebugVerbatim{"SurfaceUnavailable"}));
  world.services.constructions.push_back(HiveChildOutcome{40, 0, {"Refused { child_type: 3 }"}});
  const HiveTickResult first = world.tick();
  EXPECT_EQ(first.diagnostics,
            (std::vector<std::string>{
                "Hive7: creature feature blocked: Row { row_index: 0, block: SurfaceUnavailable }",
                "Hive7: creature feature blocked: Row { row_index: 1, block: Refused { child_type: 3 } }"}));
  // This reference serves the checks before the next tick only. That tick bears a child, and the
  // rows are looked up anew after it.
  auto& rows = world.component().birth_runtime->rows;
  EXPECT_EQ(rows[0].timer_micros, 0);
  EXPECT_EQ(rows[0].disabled, 0);
  EXPECT_EQ(rows[1].disabled, 1);
  world.tick();
  EXPECT_EQ(world.services.construct_calls.size(), 3u);  // row 0 again; row 1 never
  EXPECT_EQ(world.component().birth_runtime->rows[0].living_children.size(), 1u);
}

TEST(HiveTick, FullQueueOfDeadChildrenIsPrunedAndRefilledInOneFrame) {
  HiveWorld world;
  world.store.append_live_entity(child(20, true));
  world.store.append_live_entity(child(21, true));
  HiveBirthRowRuntime r = row();
  r.maximum_living_children = 3;
  // Dead children and ids no longer in the store both free their places. All three go before the
  // limit is tested, so the row can bear child 100 in the same frame.
  r.living_children = {20, 55, 21};  // 55 is gone
  world.give_rows({r});
  world.tick();
  EXPECT_EQ(world.first_row().living_children, std::vector<std::uint32_t>{100});

  // A living child keeps the queue full; one of unknown state stops the row.
  HiveWorld full;
  full.store.append_live_entity(child(20));
  Entity unknown = child(21);
  // With no bit known the child can be called neither dead nor alive. The row is blocked rather
  // than guessing, and its queue stays as it was.
  unknown.state_flags.known_mask = 0;
  full.store.append_live_entity(std::move(unknown));
  HiveBirthRowRuntime f = row();
  f.maximum_living_children = 2;
  f.living_children = {20, 21};
  full.give_rows({f});
  const HiveTickResult result = full.tick();
  EXPECT_EQ(result.diagnostics,
            std::vector<std::string>{
                "Hive7: creature feature blocked: Row { row_index: 0, block: ChildState { child_handle: 21 } }"});
  EXPECT_EQ(full.first_row().living_children, (std::vector<std::uint32_t>{20, 21}));
  EXPECT_TRUE(full.services.construct_calls.empty());
}

TEST(HiveTick, EjectionSlotsLetTheirChildrenGoWhenTheirTimeIsUp) {
  HiveWorld world;
  world.view = {};  // out of view: still served
  world.store.append_live_entity(child(20));
  world.store.append_live_entity([] {
    Entity e = child(21);
    // The mask leaves out the dead bit, so this child's slot cannot be settled when its time runs
    // out.
    e.state_flags.known_mask = 0x2000;
    return e;
  }());
  HiveBirthRuntime runtime;
  // A slot holds its remaining time, its occupied flag and its child. After one frame slot 0 has
  // 30000 - 20000 = 10000 left, while slot 1 has run out and is blocked by its child's unknown
  // state, keeping the child for a later try.
  runtime.ejection_slots[0] = {30000, 1, 20};
  runtime.ejection_slots[1] = {10000, 1, 21};
  world.component().birth_runtime = runtime;
  // This row is far from due, so no birth takes a slot or adds a diagnostic during the two frames.
  world.component().birth_runtime->rows.push_back(row(1000000));
  const HiveTickResult first = world.tick();
  EXPECT_EQ(first.diagnostics, std::vector<std::string>{"Hive7: creature feature blocked: EjectionTimer { slot_index: "
                                                        "1, block: ChildState { child_handle: 21 } }"});
  EXPECT_EQ(world.component().birth_runtime->ejection_slots[0].remaining_micros, 10000);
  // Once the dead bit is known, the blocked slot lets go on the next tick, the same one in which
  // slot 0 runs out.
  world.store.find_entity(21)->state_flags.known_mask |= DEAD;
  // Bit 0x10 is outside the known mask of 0x6000. Release keeps the known bits and adds 0x8000, so
  // the value becomes (0x10 & 0x6000) | 0x8000 = 0x8000.
  world.store.find_entity(20)->state_flags.value = 0x10;
  world.tick();
  const HiveBirthRuntime& after = *world.component().birth_runtime;
  EXPECT_EQ(after.ejection_slots[0], entity_emitters::HiveEjectionSlot{});
  EXPECT_EQ(after.ejection_slots[1], entity_emitters::HiveEjectionSlot{});
  EXPECT_EQ(after.release_notes[0], (entity_emitters::HiveReleaseNote{1, 20}));
  EXPECT_EQ(after.release_notes[1], (entity_emitters::HiveReleaseNote{1, 21}));
  const Entity& released = *world.store.find_entity(20);
  EXPECT_EQ(released.state_flags.known_mask, 0x6000u | 0x8000u);
  EXPECT_EQ(released.state_flags.value, 0x8000u);  // the unknown bit 0x10 drops out
  EXPECT_EQ(world.fx.pool.live_count, 0u);

  // A slot counting down must hold its child.
  HiveWorld broken;
  // Time is left but the occupied flag is 0. The tick treats this as a broken invariant and stops
  // fatally instead of writing a diagnostic.
  broken.component().birth_runtime.emplace().ejection_slots[0] = {5000, 0, 20};
  EXPECT_THROW(broken.tick(), qel_core::FatalStop);
}

// One way for the live component's checks to fail, with the block it must report. The arrangement
// is a plain function pointer, so its lambda cannot capture and works only on the world it is
// given.
struct PrefixCase {
  const char* name;
  std::string line;
  void (*arrange)(HiveWorld&);
};
const PrefixCase PREFIX_CASES[] = {
    {"mouth flag on an open Sub-N", "UnsupportedHiveComponent { entity_id: 7 }",
     [](HiveWorld& w) {
       w.store.find_entity(HIVE)->sub_n = {1, 0, 1};
     }},
    {"live component not authentic", "UnauthenticatedHiveComponent { entity_id: 7 }",
     [](HiveWorld& w) { w.services.authenticates = false; }},
    {"health unresolved", "UnresolvedHiveHealth { entity_id: 7 }",
     [](HiveWorld& w) { w.store.find_entity(HIVE)->health_state = {}; }},
    {"dead hive", "HiveDeathContinuationRequired { entity_id: 7 }",
     [](HiveWorld& w) {
       // A known health of zero means a dead hive and has its own block, apart from the unresolved
       // health of the case before.
       w.store.find_entity(HIVE)->health_state = entity::RetailRuntimeValue<std::uint32_t>::known(0);
     }},
    {"no metadata row", "MissingAuthoredHiveHealth { entity_id: 7 }",
     [](HiveWorld& w) { w.store.type_metadata.resize(10); }},
    {"no authored health", "MissingAuthoredHiveHealth { entity_id: 7 }",
     [](HiveWorld& w) { w.store.type_metadata[67].initial_health.reset(); }},
};

TEST(HiveTick, FailedComponentPrefixSkipsTheAdvanceAndTheBirths) {
  for (const auto& c : PREFIX_CASES) {
    // Needs the live component, as an authored one ticks without a resolved health. The terrain is
    // there, so a missing one cannot be the cause of the block.
    HiveWorld world(Terrain::Flat, hive_entity(false));
    // Bobbing, a very short spread period and a due row give an advance plenty to change. An
    // unchanged component and random state then prove that none of it ran.
    world.component().bobbing = 1;
    world.component().spread_period_micros = 5;
    world.give_rows({row()});
    c.arrange(world);
    const AuthoredRadialEmitterController before = world.component();
    const std::uint32_t random_before = world.fx.random.state;
    const HiveTickResult result = world.tick();
    EXPECT_EQ(result.diagnostics, std::vector<std::string>{"Hive7: component prefix blocked: " + c.line}) << c.name;
    EXPECT_EQ(world.component(), before) << c.name;
    EXPECT_EQ(world.fx.random.state, random_before) << c.name;
    EXPECT_TRUE(world.services.construct_calls.empty()) << c.name;
  }
}

// Spreading needs an objective that is known to be alive and active. A dead one is passed over,
// but a living one whose active bit is unknown blocks the prefix, even if a later objective is
// plainly active.
TEST(HiveTick, ObjectiveDecidesSpreadingAndItsUnknownStateOnlyMovesTheTimers) {
  // Objective entities: the first whose state tells decides.
  const auto objective = [](std::uint32_t id, std::uint32_t mask, std::uint32_t value) {
    Entity e = Entity::unresolved_port_entity(id, 5, 9, 9);
    e.objective_flags = 0x8;
    // The flags take the value first and the mask second, the reverse of this lambda's parameters.
    // 0x1004000 covers the active bit 0x1000000 and the dead bit 0x4000.
    e.state_flags = {value, mask};
    return e;
  };
  struct ObjectiveCase {
    const char* name;
    std::vector<Entity> entities;
    int draws;  // without spreading: one for a birth; -1: spreading draws many
    std::string line;
  };
  std::vector<ObjectiveCase> cases;
  cases.push_back({"active", {objective(9, 0x1004000, 0x1000000)}, -1, ""});
  cases.push_back({"dead objective passed over", {objective(9, 0x1004000, 0x1004000)}, 1, ""});
  cases.push_back({"unknown objective state",
                   {objective(9, 0x4000, 0), objective(10, 0x1004000, 0x1000000)},
                   0,
                   "Hive7: component prefix blocked: UnresolvedObjectiveState { entity_id: 9 }"});
  for (auto& c : cases) {
    HiveWorld world;
    for (auto& e : c.entities) world.store.append_live_entity(std::move(e));
    // Five micros is far shorter than a frame of 20000, so spreading is due on the first tick if
    // the objective allows it.
    world.component().spread_period_micros = 5;
    world.give_rows({row()});
    const std::uint32_t random_before = world.fx.random.state;
    const HiveTickResult result = world.tick();
    EXPECT_EQ(result.diagnostics, c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line})
        << c.name;
    qel_formats::world_random::WorldRandom expected{random_before};
    for (int d = 0; d < c.draws; ++d) expected.next();
    // For -1 the loop above draws nothing and the expected state stays at the start, so the check
    // turns round and asks that the state has moved on.
    EXPECT_EQ(world.fx.random.state == expected.state, c.draws >= 0) << c.name;
    EXPECT_EQ(world.component().authored_timer_micros, static_cast<std::int32_t>(FRAME)) << c.name;
    EXPECT_EQ(world.services.construct_calls.size(), c.line.empty() ? 1u : 0u) << c.name;
  }
}

TEST(HiveTick, InfectionChangesAndTheirFailuresAreReported) {
  HiveWorld world;
  // A living, active objective, without which the hive would not spread.
  world.store.append_live_entity([] {
    Entity e = Entity::unresolved_port_entity(9, 5, 9, 9);
    e.objective_flags = 0x8;
    e.state_flags = {0x1000000, 0x1004000};
    return e;
  }());
  // Infected land with a clean column every fourth x: crowded cells find clean land at once.
  auto& cells = world.cache.level_terrain()->cells;
  // A column of one x is 256 cells, so the index shifted by 8 is x: cell 1024 lies at x = 4 and is
  // clean, cell 256 at x = 1 and infected.
  for (std::size_t i = 0; i < cells.size(); ++i) cells[i][2] = (i >> 8) % 4 == 0 ? 0 : 0x10;
  world.component().spread_period_micros = 5;
  world.component().walk_limit = 8;
  world.component().trail_length_limit = 4;
  // The double records a write and still reports it as failed, so the frame counts as an infection
  // change and also carries the diagnostic.
  world.writer.fail_with = "infection terrain";
  HiveTickResult result;
  // Stops at the first write, so that the result checked below is that of the frame which wrote.
  // If 20 frames bring none, the assertion after the loop ends the test.
  for (int frame = 0; frame < 20 && world.writer.writes.empty(); ++frame) result = world.tick();
  ASSERT_FALSE(world.writer.writes.empty());
  EXPECT_TRUE(result.infection_changed);
  EXPECT_EQ(result.diagnostics, std::vector<std::string>{"Hive7: infection write blocked: infection terrain"});
}

TEST(HiveTick, LiveHiveKeepsItsHealthAndAlarmThroughTheAdvance) {
  HiveWorld world(Terrain::Flat, hive_entity(false));
  // One frame takes the alarm from 1990000 to 2010000, and the hive ends that tick awake.
  world.store.find_entity(HIVE)->sub_n.alarm_timer_micros = 1990000;
  world.tick();
  const Entity& hive = *world.store.find_entity(HIVE);
  EXPECT_EQ(hive.radial_emitter->mode, entity_emitters::MODE_AWAKE);
  // The 300 the hive started with has given way to its type's authored 400.
  EXPECT_EQ(hive.health_state, entity::RetailRuntimeValue<std::uint32_t>::known(400));
  EXPECT_EQ(hive.sub_n.alarm_timer_micros, 2010000);
  EXPECT_EQ(world.hive_word, -1);
  EXPECT_EQ(world.notifications.primary.text, 210u);

  // Awake: no more births from the rows.
  world.give_rows({row()});
  // The row is due and has room, so only the hive's being awake keeps it from a birth.
  world.tick();
  EXPECT_TRUE(world.services.construct_calls.empty());
}

// A switched-off component does not report its decode error, yet its finish still runs.
TEST(HiveTick, DisabledComponentOnlyFinishesAndDecodeErrorsAreReported) {
  HiveWorld disabled;
  disabled.component().switch_off();
  disabled.component().birth_decode_error = entity_emitters::HiveBirthDecodeError{3, 2};
  EXPECT_TRUE(disabled.tick().diagnostics.empty());
  EXPECT_EQ(disabled.services.finished.size(), 1u);

  HiveWorld enabled;
  enabled.component().birth_decode_error = entity_emitters::HiveBirthDecodeError{3, 2};
  EXPECT_EQ(enabled.tick().diagnostics,
            std::vector<std::string>{
                "Hive7: authored creature rows blocked: HiveBirthDecodeError { authored_count: 3, decoded_count: 2 }"});
  // Decoded rows and a decode error exclude each other. Holding both is a fatal stop, not a line
  // in the diagnostics.
  enabled.component().birth_runtime.emplace();
  EXPECT_THROW(enabled.tick(), qel_core::FatalStop);
}

TEST(HiveTick, MissingOrLifelessHiveGivesTheEmptyResult) {
  HiveWorld world;
  // The hive is still in the store but no longer live, so the tick ends before even the finish.
  world.store.find_entity(HIVE)->live = 0;
  const HiveTickResult result = world.tick();
  EXPECT_TRUE(result.diagnostics.empty());
  EXPECT_TRUE(world.services.finished.empty());
}

TEST(HiveTick, FinishSeesTheViewTest) {
  HiveWorld world;
  world.tick();
  // An empty view lies at raw zero with no width or depth. The hive at x = 0x4000 is far outside
  // it, so the finish gets true for out of view.
  world.view = {};
  world.tick();
  ASSERT_EQ(world.services.finished.size(), 2u);
  EXPECT_EQ(world.services.finished[0], (testkit::HiveServicesDouble::FinishCall{HIVE, FRAME, false}));
  EXPECT_EQ(world.services.finished[1], (testkit::HiveServicesDouble::FinishCall{HIVE, FRAME, true}));
}

TEST(HiveViewTest, BoxAndItsMargin) {
  struct ViewCase {
    const char* name;
    // Raw offsets from the view's own position. The margin lets things slightly outside the box
    // count as in view: 1025 deep is in, while 1024 + 769 = 1793 is out, 769 being one more than
    // three world units.
    std::int32_t dx, dy, dz;
    // Tilts the near limit with height. At slope 0 the limit is 0 at any height, and the steep
    // case moves it back to -256, which puts a depth of -100 in front of it.
    std::int32_t slope;
    bool out;
  };
  // Half width 2 and depth 4 world units: 512 and 1024 raw.
  constexpr ViewCase CASES[] = {
      {"inside", 0, 0, 10, 0, false},
      {"at the far edge", 512, 0, 1024, 0, false},
      {"beyond the far edge", 0, 0, 1025, 0, false},  // within the margin, in front
      {"past the margin", 0, 0, 1024 + 769, 0, true},
      {"wide of the margin", 512 + 769, 0, 0, 0, true},
      {"just behind", 0, 0, -100, 0, false},  // the near limit is 0: within the margin
      {"far behind", 0, 0, -800, 0, true},
      {"behind, under a steep slope", 0, -256, -100, 0x7FFFFFFF, false},  // limit -256
  };
  const HiveViewDetail view{0x1000, 0, 0x1000, 0, 2, 4};
  for (const auto& c : CASES) {
    // Raw x and z are unsigned and y is signed. Starting from 0x1000 keeps the cases behind the
    // view from wrapping: 4096 - 800 = 3296.
    const entity::RawPosition at{static_cast<std::uint16_t>(0x1000 + c.dx), static_cast<std::int16_t>(c.dy),
                                 static_cast<std::uint16_t>(0x1000 + c.dz)};
    HiveViewDetail v = view;
    v.slope_word = c.slope;
    EXPECT_EQ(hive_out_of_view(v, at.packed()), c.out) << c.name;
  }
}

TEST(HiveDiagnostics, EachLineIsPrintedOncePerRun) {
  SpecializedActorTaskScheduler scheduler;
  testing::internal::CaptureStderr();
  scheduler.record_hive_diagnostics(std::vector<std::string>{"Hive3: a", "Hive3: b", "Hive3: a"});
  // A manager reset does not make the scheduler forget the lines it has printed, so the second
  // "Hive3: b" stays silent. "Hive4: a" is new because the whole line is compared, hive id
  // included.
  scheduler.clear_after_manager_reset();
  scheduler.record_hive_diagnostics(std::vector<std::string>{"Hive3: b", "Hive4: a"});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Hive3: a\nHive3: b\nHive4: a\n");
}

}  // namespace
}  // namespace qel_game::specialized_actor_task_production::hive::hive_test
