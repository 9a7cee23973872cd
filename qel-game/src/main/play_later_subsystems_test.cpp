// The running world's later passes as the program serves them, over a run
// set up on the sample installation.
#include "qel_game/main/play_later_subsystems.hpp"

#include <gtest/gtest.h>

#include "qel_game/main/frontend_frame.hpp"
#include "testkit/process.hpp"
#include "testkit/sample_run_fixture.hpp"

namespace qel_game::play_later_subsystems_test {
namespace {

using game_state::MenuShellPhase;
using game_state::OrvanCardCommand;
using game_state::OrvanCardState;

// An open shell handed over to the world (its card leaving) moves with every
// gameplay frame: its view clock and its card go on as the menu's would. A
// shell on its way out, and an empty slot, are left alone.
TEST(PlayLaterSubsystems, AnOpenHandedOverShellMovesWithTheWorld) {
  testkit::TempDir scratch;
  auto run = testing_fixture::sample_run(scratch.path());
  ASSERT_TRUE(run);
  gameplay_frame::LaterSubsystems& later = *run->play.gameplay.later;
  later.update_hand_off_overlay(20000);
  EXPECT_FALSE(run->play.handoff.shell);

  const std::uint16_t step = game_state::clock_increment(20000);
  ASSERT_NE(step, 0);
  struct Case {
    MenuShellPhase phase;
    bool moves;
  };
  for (const Case c : {Case{MenuShellPhase::Open, true}, Case{MenuShellPhase::Exiting, false},
                       Case{MenuShellPhase::CardExit, false}}) {
    game_state::MenuShell shell = new_frontend_shell(*run, false);
    shell.phase = c.phase;
    shell.card.post(OrvanCardCommand::Leave);
    run->play.handoff.shell = std::move(shell);
    const game_state::MenuShell& handed = *run->play.handoff.shell;
    const std::uint16_t clock = handed.view.clock;
    for (int frame = 0; frame < 5; ++frame) later.update_hand_off_overlay(20000);
    const int phase = static_cast<int>(c.phase);
    if (c.moves) {
      EXPECT_EQ(handed.view.clock, static_cast<std::uint16_t>(clock + 5 * step)) << phase;
      EXPECT_EQ(handed.card.card_command_pending, 0) << "the card took its leave command";
      EXPECT_EQ(handed.card.card_state, OrvanCardState::Leaving);
      EXPECT_LT(handed.card.card_fade, 0xffffu) << "the card fades as it leaves";
    } else {
      EXPECT_EQ(handed.view.clock, clock) << phase;
      EXPECT_EQ(handed.card.card_command_pending, 1) << phase;
    }
  }
}

}  // namespace
}  // namespace qel_game::play_later_subsystems_test
