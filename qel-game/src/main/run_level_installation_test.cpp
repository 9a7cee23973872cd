#include "qel_game/main/run_level_installation.hpp"

#include <gtest/gtest.h>

#include "qel_game/main/run_setup.hpp"
#include "testkit/doubles/network.hpp"

namespace qel_game::run_level_installation_test {
namespace {

struct Seams {
  RunContext run{RunRequest{}};
  SteadyClock steady;
  FrameClock clock{steady, 8000};
  RunPlayingSeams seams{run, clock};
};

TEST(RunPlayingSeams, TheGlideKeepsTheGameplaysHeldKeysUntilTheyAreLetGo) {
  Seams s;
  auto& input = s.run.play.gameplay.passes.input;
  s.seams.hold_key(97, true);
  s.seams.hold_key(98, true);
  s.seams.hold_key(97, false);
  s.seams.hold_key(99, false);  // never held
  EXPECT_EQ(input.held_keys, HeldKeys{98});
  input.held_buttons.insert(1);
  s.seams.release_held_input();
  EXPECT_TRUE(input.held_keys.empty());
  EXPECT_TRUE(input.held_buttons.empty());
}

TEST(RunPlayingSeams, ALoadsEndLetsTheNextLevelTellItsReportsAfresh) {
  Seams s;
  entity::EntityManager store;
  store.lease_high_word = 5;
  gameplay_frame::GameplayFrameMemory& gameplay = s.run.play.gameplay;
  OpeningReports& opening = s.run.play.opening_reports;
  ASSERT_TRUE(gameplay_frame::enter_level(gameplay, store, 13));
  gameplay.policy.latched(gameplay_frame::LatchClass::PowerUpContact, "told once");
  opening.enter_store(5);
  opening.told.push_back("told once");

  s.seams.clear_load_flags();
  // Even a store that happens to carry the same lease word counts as a new level.
  EXPECT_TRUE(gameplay_frame::enter_level(gameplay, store, 13));
  EXPECT_FALSE(gameplay.policy.latch_set(gameplay_frame::LatchClass::PowerUpContact));
  opening.enter_store(5);
  EXPECT_TRUE(opening.told.empty());
}

TEST(RunPlayingSeams, ANetworkGameHasNoGlideAfterItsLoads) {
  // The run's end closes the game, which notes it in the log: the log outlives the run.
  testkit::Log log;
  testkit::RecordingGame::Script script;
  Seams s;
  EXPECT_FALSE(s.seams.network_or_closing_scene());
  s.run.network.game = std::make_unique<testkit::RecordingGame>(log, script);
  EXPECT_TRUE(s.seams.network_or_closing_scene());
}

}  // namespace
}  // namespace qel_game::run_level_installation_test
