// The Menu frame over a run set up on the sample installation, with an open
// front-end shell whose engine records what reaches it.
#include "qel_game/main/frontend_frame.hpp"

#include <gtest/gtest.h>

#include "testkit/menu_test_tree.hpp"
#include "testkit/sample_run_fixture.hpp"
#include "qel_game/diagnostics/probe/probe_run.hpp"
#include "testkit/process.hpp"

namespace qel_game::frontend_frame_test {
namespace {

namespace fs = std::filesystem;

// Each test gets its own scratch folder, which the run and its saved settings live in and which
// stays until the test ends.
class FrontendFrameTest : public ::testing::Test {
 protected:
  // With no tick count the run starts no new game by itself.
  std::unique_ptr<RunContext> set_up(std::optional<std::uint32_t> new_game_after_ticks) {
    return testing_fixture::sample_run(scratch.path(), new_game_after_ticks);
  }

  // An open front end whose engine is the recording double.
  static game_state::MenuShell open_frontend(RunContext& run) {
    auto shell = game_state::MenuShell::new_frontend(menu_ctx(run), false, game_state::test_tree::engine());
    game_state::test_tree::SoundRecorder sound;
    // At most 20 updates of 125 ms, or 2.5 seconds, to let the menu slide open. The limit keeps a
    // shell that never opens from hanging the test.
    for (int frame = 0; frame < 20 && shell.phase != game_state::MenuShellPhase::Open; ++frame) {
      shell.update(125000, sound);
    }
    // Forgets what the opening itself sent to the engine, so that the tests count only calls from
    // their own frames.
    static_cast<menu_engine::MenuEngineDouble&>(*shell.engine).calls.clear();
    return shell;
  }

  testkit::TempDir scratch;
};

TEST_F(FrontendFrameTest, TheNewGameSelectsOnceInTheSecondMenuFrame) {
  struct Case {
    const char* variable;
    std::vector<int> select_frames;
  };
  // A count of 0 is already reached at tick 0, yet the selection comes in frame 2, because frame 1
  // returns before the menu is fed. The other texts are no valid count, so nothing is ever
  // selected.
  const Case cases[] = {{"0", {2}}, {"abc", {}}, {"+", {}}, {"-5", {}}};
  for (const Case& c : cases) {
    auto run = set_up(probe::new_game_after_ticks(c.variable));
    run->state.value = GameState::Menu{open_frontend(*run)};
    FrontendFrame frontend(*run);
    LoopValues values;
    FrameInput input;
    std::vector<int> selected;
    // Stops as soon as the state changes, since the shell can be fetched only from a Menu state.
    for (int frame = 1; frame <= 6 && run->state.is<GameState::Menu>(); ++frame) {
      values.frame_step_us = 20000;
      auto& shell = std::get<GameState::Menu>(run->state.value).shell;
      auto& calls = static_cast<menu_engine::MenuEngineDouble&>(*shell.engine).calls;
      ASSERT_EQ(frontend.frame(values, input, true), frame == 1 ? FrameEnd::Short : FrameEnd::Normal);
      if (std::ranges::count(calls, "select") > 0) selected.push_back(frame);
      EXPECT_LE(std::ranges::count(calls, "select"), 1);
      calls.clear();
    }
    EXPECT_EQ(selected, c.select_frames) << c.variable;
  }
}

TEST_F(FrontendFrameTest, AWaitingMenuOpensAtTick151AndAFinishedShellStartsTheOpeningStory) {
  auto run = set_up(std::nullopt);
  FrontendFrame frontend(*run);
  LoopValues values;
  FrameInput input;
  std::optional<std::uint64_t> opened_at;
  // After the first two frames the tick grows by one per 20 ms step, so no tick is skipped and the
  // menu opens on 151 exactly, well within 200 frames.
  for (int frame = 0; frame < 200 && !opened_at; ++frame) {
    values.frame_step_us = 20000;
    frontend.frame(values, input, true);
    if (std::get<GameState::Menu>(run->state.value).shell.phase != game_state::MenuShellPhase::Hidden) {
      opened_at = values.tick;
    }
  }
  ASSERT_TRUE(opened_at);
  EXPECT_EQ(*opened_at, FRONTEND_OPENING_TICK);

  // Started directly and not by the idle timers, so no attract mode has been chosen and the load
  // falls to the opening story.
  std::get<GameState::Menu>(run->state.value).shell.start_attract();
  // The shell closes over several frames before it reports itself done; 100 frames give it 2
  // seconds.
  for (int frame = 0; frame < 100 && run->state.is<GameState::Menu>(); ++frame) {
    values.frame_step_us = 20000;
    frontend.frame(values, input, true);
  }
  ASSERT_TRUE(run->state.is<GameState::Loading>());
  const auto& loading = std::get<GameState::Loading>(run->state.value);
  EXPECT_EQ(loading.level, OPENING_STORY_LEVEL);
  EXPECT_TRUE(std::holds_alternative<LoadingPurpose::OpeningStory>(loading.purpose.value));
}

// Alt+Enter in the front end goes through the settings' application: the new
// window mode is saved, while a hidden run's window stays a window.
TEST_F(FrontendFrameTest, AltEnterSavesTheWindowModeButAHiddenRunKeepsItsWindow) {
  auto run = set_up(std::nullopt);
  run->state.value = GameState::Menu{open_frontend(*run)};
  FrontendFrame frontend(*run);
  LoopValues values;
  values.frame_step_us = 20000;
  FrameInput input;
  // This frame ignores input, so the keys must wait for the next one.
  frontend.frame(values, input, true);  // the card's frame
  const auto viewport = run->renderer->viewport_size();
  // Alt comes first, so that it already counts as held when Return is read in the same frame.
  input.events = {WindowInput{WindowInput::KeyDown{menu_frame::keys::LEFT_ALT}},
                  WindowInput{WindowInput::KeyDown{menu_frame::keys::RETURN}}};
  frontend.frame(values, input, true);
  EXPECT_EQ(run->settings.display, qel_render::config::WindowMode::FullScreen);
  // Read back from the folder, which shows that the mode was written out and not just changed in
  // memory.
  EXPECT_EQ(qel_render::config::GameConfig::load_portable(scratch / "settings").display,
            qel_render::config::WindowMode::FullScreen);
  EXPECT_EQ(run->renderer->viewport_size(), viewport);
}

}  // namespace
}  // namespace qel_game::frontend_frame_test
