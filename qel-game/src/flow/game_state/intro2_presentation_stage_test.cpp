#include "qel_game/flow/game_state/intro2_presentation_stage.hpp"

#include <gtest/gtest.h>

#include "testkit/menu_test_tree.hpp"

namespace qel_game::game_state::intro2_presentation_stage_test {
namespace {

constexpr std::uint32_t kLongFrame = 125000;

struct StageWorld {
  GameConfig config;
  DisplayModes modes{std::nullopt, {{640, 480}, {800, 600}, {1024, 768}}};
  test_tree::SoundRecorder sound;
  MenuCtx ctx() const { return {nullptr, config, modes, nullptr}; }
};

TEST(Intro2PresentationStage, ThePostIntroShellHandsOverOnceItIsDone) {
  StageWorld w;
  auto stage = Intro2PresentationStage::presenting(MenuShell::new_post_intro(w.ctx(), test_tree::engine()));
  float clock = 0.0f;
  int frames = 0;
  for (; stage.mode == Intro2PresentationStage::PRESENTING && frames < 100; ++frames)
    stage.advance(clock, kLongFrame, w.sound);
  // The card slides back over nine frames of 125 ms.
  EXPECT_EQ(frames, 9);
  EXPECT_FLOAT_EQ(clock, 1.125f);
  ASSERT_TRUE(stage.shell.has_value());
  EXPECT_EQ(stage.shell->done, 0);  // cleared as it handed over

  // Handed over, the same shell runs on and its done flag is left to its owner.
  const auto phase_before = stage.shell->phase;
  stage.shell->done = 1;
  stage.advance(clock, kLongFrame, w.sound);
  EXPECT_EQ(stage.mode, Intro2PresentationStage::HANDED_OVER);
  EXPECT_EQ(stage.shell->done, 1);
  EXPECT_EQ(stage.shell->phase, phase_before);
}

TEST(Intro2PresentationStage, AFreshStartWithoutAShellOnlyCountsTime) {
  test_tree::SoundRecorder sound;
  Intro2PresentationStage stage;
  float clock = 2.0f;
  stage.advance(clock, 20000, sound);
  stage.advance(clock, 0, sound);
  EXPECT_FLOAT_EQ(clock, 2.02f);
  EXPECT_EQ(stage.mode, Intro2PresentationStage::HANDED_OVER);
  EXPECT_FALSE(stage.shell.has_value());
}

}  // namespace
}  // namespace qel_game::game_state::intro2_presentation_stage_test
