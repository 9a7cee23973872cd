/*
 * Exercises the teardown of radars on a small test world. Each test installs a terrain radar with
 * a radius, a strength and a starting level for its cells, appends radars built by one helper,
 * runs the retirement and reads back the levels, the generation, the deployment word and the task
 * slots. The generation starts at 0 and moves to 1 with a withdrawal, so a generation of 0
 * afterwards shows that the rasters were not touched.
 */
#include "qel_game/families/common/world_radar_retirement.hpp"

#include <gtest/gtest.h>

#include "qel_game/actors/entity_manager.hpp"
#include "testkit/cache_models.hpp"
#include "testkit/terrain_effects_world.hpp"

namespace qel_game::world_radar_retirement::world_radar_retirement_test {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;

// A deployed radar on cell (x, z), with its task in the Primary slot and
// another in the Secondary one.
entity::Entity radar(std::uint32_t id, std::uint8_t x, std::uint8_t z, std::uint16_t word = COVERAGE_APPLIED,
                     bool primary = true) {
  // The defaults describe a radar whose coverage is withdrawn; the tests then change one property
  // at a time to reach the other paths.
  entity::Entity e;
  e.id = id;
  e.entity_type = PORTABLE_RADAR_TYPE;
  e.model_slots = {PORTABLE_RADAR_MODEL, PORTABLE_RADAR_MODEL, PORTABLE_RADAR_MODEL, PORTABLE_RADAR_MODEL};
  // The half puts the radar in the middle of its cell, away from the edge to the next one.
  e.position = {static_cast<float>(x) + 0.5f, 0.0f, static_cast<float>(z) + 0.5f};
  e.portable_radar = entity::PortableRadarRecord{word};
  if (primary) {
    e.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary,
                                                   ActorTaskRuntime::make<ActorTaskRuntimeFamily::PortableRadar>());
  }
  // A default runtime is enough here: the retirement checks the family of the Primary task only
  // and clears this slot whatever it holds.
  e.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Secondary, ActorTaskRuntime{});
  return e;
}

// `get` and `tasks_gone` dereference the lookup directly, so the id must have been appended to
// `store` before.
struct RadarWorld : testkit::TerrainEffectsWorld {
  entity::EntityManager store;
  const entity::Entity& get(std::uint32_t id) { return *store.find_entity(id); }
  bool tasks_gone(std::uint32_t id) {
    const auto& tasks = get(id).actor_tasks;
    return !tasks.task_in_slot(ActorTaskSlot::Primary) && !tasks.task_in_slot(ActorTaskSlot::Secondary);
  }
};

TEST(WorldRadarRetirement, ADeployedRadarTakesItsConeBackAndItsTasksAreRetired) {
  RadarWorld w;
  // Radius 1, strength 4, level 9: the centre goes to 9 - 4 = 5, and the cell one step away, at
  // the radius, stays at 9.
  w.install_radar(1, 4, 9);
  w.store.append_live_entity(radar(5, 10, 20));
  EXPECT_EQ(retire_world_radars(&w.store, w.cache, w.fx), std::nullopt);
  const auto& terrain_radar = *w.cache.terrain_radar;
  EXPECT_EQ(terrain_radar.coverage_at(10, 20), 5) << "the centre loses the strength";
  EXPECT_EQ(terrain_radar.coverage_at(11, 20), 9) << "a neighbour at the radius loses nothing";
  EXPECT_EQ(terrain_radar.generation, 1u);
  EXPECT_EQ(w.get(5).portable_radar->deployment_word, 0);
  EXPECT_TRUE(w.tasks_gone(5));
}

TEST(WorldRadarRetirement, ACellThatWrappedAtItsMarkWrapsBackAndItsNeighbourKeepsItsLevel) {
  RadarWorld w;
  // Level 1 is below the strength 4, so the centre gives 1 - 4 = -3, which is 13 mod 16. Cells 10
  // and 11 share a byte, and a borrow out of cell 11 would show in cell 10.
  w.install_radar(1, 4, 1);
  w.store.append_live_entity(radar(5, 11, 20));
  EXPECT_EQ(retire_world_radars(&w.store, w.cache, w.fx), std::nullopt);
  EXPECT_EQ(w.cache.terrain_radar->coverage_at(11, 20), 13) << "within its own four bits, mod 16";
  EXPECT_EQ(w.cache.terrain_radar->coverage_at(10, 20), 1) << "no borrow from the byte's other cell";
}

TEST(WorldRadarRetirement, ARadarWithoutAppliedCoverageOrWithoutATaskLeavesTheRastersAlone) {
  struct Case {
    const char* name;
    std::uint16_t word;
    bool primary;
    std::uint16_t word_after;
  };
  // The two cases skip the withdrawal for different reasons: a word that is not
  // `COVERAGE_APPLIED`, and no Primary task to look at. In the second the word is never rewritten,
  // so it keeps its value.
  for (const Case c : {Case{"coverage word 0", 0, true, 0}, Case{"no Primary task", COVERAGE_APPLIED, false,
                                                                 COVERAGE_APPLIED}}) {
    SCOPED_TRACE(c.name);
    RadarWorld w;
    w.install_radar(1, 4, 9);
    w.store.append_live_entity(radar(5, 10, 20, c.word, c.primary));
    const auto before = w.cache.terrain_radar;
    EXPECT_EQ(retire_world_radars(&w.store, w.cache, w.fx), std::nullopt);
    EXPECT_EQ(w.cache.terrain_radar->coverage, before->coverage);
    EXPECT_EQ(w.cache.terrain_radar->generation, 0u);
    EXPECT_EQ(w.get(5).portable_radar->deployment_word, c.word_after);
    // The Secondary task goes in both cases, since clearing the slots does not depend on the
    // coverage.
    EXPECT_TRUE(w.tasks_gone(5));
  }
}

TEST(WorldRadarRetirement, ABlockStopsTheRetirementAndTheRadarsAfterItKeepTheirCoverage) {
  struct Case {
    const char* name;
    void (*spoil)(RadarWorld&);
    std::string block;
  };
  // Each entry spoils one thing and leaves the rest intact, so the expected text belongs to
  // exactly that check.
  const Case cases[] = {
      {"no terrain radar", [](RadarWorld& w) { w.cache.terrain_radar.reset(); }, "Coverage(Uninitialized)"},
      {"part of a terrain", [](RadarWorld& w) { w.terrain().cells.resize(100); },
       "Coverage(ResourceUnavailable(\"complete radar terrain\"))"},
      {"no object table",
       [](RadarWorld& w) { testkit::change_cache_level(w.cache, [](level::LevelState& l) { l.anim_frames.reset(); }); },
       "Coverage(ResourceUnavailable(\"radar terrain objects\"))"},
      {"no radius", [](RadarWorld& w) { w.cache.terrain_radar->coverage_radius = 0; },
       "Coverage(InvalidConfig(\"positive coverage radius\"))"},
      {"a task of another family",
       [](RadarWorld& w) {
         // A default runtime is not of the PortableRadar family, so the retirement stops before it
         // looks at the coverage.
         w.store.find_entity(5)->actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary, ActorTaskRuntime{});
       },
       "Graph"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RadarWorld w;
    w.install_radar(1, 4, 9);
    w.store.append_live_entity(radar(5, 10, 20));
    w.store.append_live_entity(radar(6, 40, 40));
    // Run after both radars are appended, because the last case looks up radar 5 in the store.
    c.spoil(w);
    testing::internal::CaptureStderr();
    EXPECT_EQ(retire_world_radars(&w.store, w.cache, w.fx), c.block);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "World teardown: Portable Radar coverage removal blocked: " + c.block + "\n");
    // Radar 5 meets the block first; radar 6, appended after it, must keep both its word and its
    // tasks.
    EXPECT_EQ(w.get(6).portable_radar->deployment_word, COVERAGE_APPLIED);
    EXPECT_FALSE(w.tasks_gone(6));
  }
}

TEST(WorldRadarRetirement, OtherActorsAndAMissingStoreAreLeftAlone) {
  RadarWorld w;
  w.install_radar(1, 4, 9);
  entity::Entity other = radar(5, 10, 20);
  // One differing slot of the four is enough for the entity not to count as a radar, although its
  // type and record still match.
  other.model_slots[2] = 80;  // not the radar's model
  w.store.append_live_entity(other);
  EXPECT_EQ(retire_world_radars(&w.store, w.cache, w.fx), std::nullopt);
  EXPECT_EQ(retire_world_radars(nullptr, w.cache, w.fx), std::nullopt);
  // The tasks are the proof that the entity was passed over: a radar that is only missing its
  // coverage would still have had its slots cleared.
  EXPECT_FALSE(w.tasks_gone(5));
  EXPECT_EQ(w.cache.terrain_radar->generation, 0u);
}

}  // namespace qel_game::world_radar_retirement::world_radar_retirement_test
