/*
 * One test of the return to the front end: closing a network game on a run context that has no
 * world loaded.
 */
#include "qel_game/main/run_frontend_teardown.hpp"

#include <gtest/gtest.h>

#include "qel_game/main/run_setup.hpp"
#include "testkit/doubles/network.hpp"

namespace qel_game::run_frontend_teardown_test {
namespace {

TEST(RunFrontendTeardown, ClosingTheNetworkGameSwitchesTheWorldsNetworkPartsOff) {
  RunContext run{RunRequest{}};
  FrontendFrame frontend(run);
  SteadyClock steady;
  FrameClock clock(steady, 8000);
  RunFrontendTeardown teardown(run, frontend, clock);
  EXPECT_FALSE(teardown.close_network_game());  // none to close

  testkit::Log log;
  testkit::RecordingGame::Script script;
  // With a game in place and the three switches on, the same call on the same object answers true.
  // The switches sit in different parts of the run, so they are checked one by one.
  run.network.game = std::make_unique<testkit::RecordingGame>(log, script);
  run.fx->set_network_sends(true);
  run.fx->network_client = true;
  run.play.gameplay.step.network_play = true;
  EXPECT_TRUE(teardown.close_network_game());
  EXPECT_EQ(run.network.game, nullptr);
  EXPECT_FALSE(run.fx->network_sends.has_value());
  EXPECT_FALSE(run.fx->network_client);
  EXPECT_FALSE(run.play.gameplay.step.network_play);
}

}  // namespace
}  // namespace qel_game::run_frontend_teardown_test
