// The campaign map and its save menu, ticked frame by frame on a menu shell.
#include "qel_game/flow/campaign_map.hpp"

#include <gtest/gtest.h>

#include "testkit/menu_test_tree.hpp"

namespace qel_game::campaign_map::campaign_map_test {
namespace {

using game_state::OrvanCardCommand;
using game_state::OrvanCardState;
using game_state::test_tree::SoundRecorder;

class CampaignMap : public ::testing::Test {
 protected:
  // The screen as the frame loop builds it: the save menu, gated, Orvan about to speak.
  CampaignMapOrvan screen() {
    const game_state::MenuCtx ctx{nullptr, config_, modes_, nullptr};
    CampaignMapOrvan map{game_state::MenuShell::new_single_player_menu(ctx, true, game_state::test_tree::engine())};
    map.mode = CampaignMapOrvan::SAVE_MENU;
    map.gate = 1;
    map.shell.card.post(OrvanCardCommand::Talk);
    map.shell.card.card_variant = 1;
    return map;
  }

  qel_render::config::GameConfig config_;
  qel_render::config::DisplayModes modes_;
  SoundRecorder sound_;
};

TEST_F(CampaignMap, TheSaveMenuRepeatsOrvansCueEverySecond) {
  CampaignMapOrvan map = screen();
  EXPECT_EQ(map.tick_save_menu(16667, sound_), CONTINUE);
  EXPECT_EQ(map.shell.card.card_state, OrvanCardState::Talking);
  EXPECT_EQ(sound_.played, std::vector<std::uint64_t>{87});

  map.gate = 0;
  EXPECT_EQ(map.tick_save_menu(16667, sound_), CONTINUE);
  EXPECT_EQ(map.save_menu_clock, 1u);
  EXPECT_EQ(map.shell.card.card_variant, 0);
  EXPECT_EQ(map.shell.card.card_state, OrvanCardState::Idle);  // Show while talking: the speech again
  EXPECT_EQ(sound_.played, (std::vector<std::uint64_t>{87, 87}));

  EXPECT_EQ(map.tick_save_menu(999999, sound_), CONTINUE);
  EXPECT_EQ(map.save_menu_clock, 1000u);
  EXPECT_EQ(map.tick_save_menu(1999, sound_), SAVE_MENU_TIMED_OUT);  // exactly 1001
  EXPECT_EQ(map.save_menu_clock, 0u);
  EXPECT_EQ(map.tick_save_menu(16667, sound_), CONTINUE);
  EXPECT_EQ(map.save_menu_clock, 1u);
  EXPECT_EQ(map.shell.card.card_variant, 0);

  map.choice = 1;
  EXPECT_EQ(map.tick_save_menu(16667, sound_), SAVE_MENU_DONE);

  // Not the save menu: nothing moves.
  map.mode = CampaignMapOrvan::MAP;
  const game_state::OrvanCard card = map.shell.card;
  EXPECT_EQ(map.tick_save_menu(16667, sound_), CONTINUE);
  EXPECT_EQ(map.shell.card, card);
}

TEST_F(CampaignMap, TheMapEndsWithTheChoiceOnceTheCardHasSlidBack) {
  CampaignMapOrvan map = screen();
  map.mode = CampaignMapOrvan::MAP;
  map.gate = 0;
  map.choice = 5;
  map.shell.card.card_command_pending = 0;
  map.shell.card.card_slide = 100;
  EXPECT_EQ(map.tick_map(16667, sound_), CONTINUE);  // not gated yet: the card still moves
  EXPECT_EQ(map.shell.card.card_slide, 0u);

  map.gate = 1;
  EXPECT_EQ(map.tick_map(1000000, sound_), CONTINUE);
  EXPECT_EQ(map.presented, 1);
  EXPECT_EQ(map.shell.card.card_slide, 0xffffu - 125000 / 16);  // a long frame counts as 125 ms

  int frames = 0;
  std::uint8_t outcome = CONTINUE;
  for (; outcome == CONTINUE && frames < 20; ++frames) outcome = map.tick_map(125000, sound_);
  EXPECT_EQ(outcome, 5);
  EXPECT_EQ(frames, 9);

  // A talking card ends the map at once.
  CampaignMapOrvan talking = screen();
  talking.mode = CampaignMapOrvan::MAP;
  talking.presented = 1;
  talking.choice = 4;
  talking.shell.card.card_state = OrvanCardState::Talking;
  talking.shell.card.card_slide = 0x8000;
  talking.shell.card.card_command_pending = 0;
  EXPECT_EQ(talking.tick_map(16667, sound_), 4);

  talking.mode = CampaignMapOrvan::SAVE_MENU;
  EXPECT_EQ(talking.tick_map(16667, sound_), CONTINUE);
}

}  // namespace
}  // namespace qel_game::campaign_map::campaign_map_test
