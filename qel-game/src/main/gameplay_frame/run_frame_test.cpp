/*
 * Drives run_gameplay_frame on a test level, once with an entity store and once without. PlayRun
 * keeps the level and the frame memory together, so that successive frames share their state as
 * they do in a run.
 */
#include "qel_game/main/gameplay_frame/run_frame.hpp"

#include <gtest/gtest.h>

#include "testkit/gameplay_level.hpp"

namespace qel_game::gameplay_frame::run_frame_test {
namespace {

struct PlayRun {
  testkit::GameplayLevel level;
  GameplayFrameMemory memory;

  // The frame dereferences the later subsystems, so even a test that is not about them must supply
  // some.
  PlayRun() { memory.later = std::make_unique<testkit::NotApplicableLaterSubsystems>(); }

  // Members left out take RunWorld's defaults: null pointers, no network play and camera 6.
  GameplayStepResult frame(std::optional<std::uint32_t> number) {
    return run_gameplay_frame(memory,
                              {.entities = level.store,
                               .level = number,
                               .scheduler = level.scheduler,
                               .fx = level.fx,
                               .cache = level.cache,
                               .notifications = level.notifications,
                               .camera = level.camera,
                               .renderer = level.renderer,
                               .player_dead = level.status.dead},
                              level.values, level.input);
  }
};

// Two frames on the same level number advance the tick to 2, and the memory ends up holding both
// the level number and the store's lease word.
TEST(RunGameplayFrame, TheStepRunsOnTheRunsWorldAndTakesItsLevel) {
  PlayRun run;
  run.level.store.emplace();
  run.level.store->lease_high_word = 4;
  EXPECT_EQ(run.frame(13).end, GameplayStepEnd::Draw);
  EXPECT_EQ(run.frame(13).end, GameplayStepEnd::Draw);
  EXPECT_EQ(run.level.values.tick, 2u);
  EXPECT_EQ(run.memory.step.level, 13u);
  EXPECT_EQ(run.memory.store_lease, 4u);
}

// The store optional is left empty here, so the stop comes before any pass is built.
TEST(RunGameplayFrame, PlayWithoutAnEntityStoreStops) {
  PlayRun run;
  EXPECT_THROW(run.frame(13), qel_core::FatalStop);
}

}  // namespace
}  // namespace qel_game::gameplay_frame::run_frame_test
