/*
 * Checks what one frame of the post-intro state and one of the closing-scene leg do to the game
 * state, and which services they call in what order. A double writes the calls it records as text
 * into one log, and the tests compare that log whole, so an extra, absent or reordered call fails.
 * A test picks the outcome beforehand through hand_over and continue_save, runs the frame, then
 * looks at the state it left behind.
 */
#include "qel_game/main/post_intro_state.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/menu_test_tree.hpp"
#include "qel_game/main/frontend_frame.hpp"

namespace qel_game::post_intro_state_test {
namespace {

using qel_render::window::WindowInput;

class InterludeDouble final : public InterludeServices {
 public:
  void resize(std::int32_t w, std::int32_t h) override {
    log.push_back("resize " + std::to_string(w) + "x" + std::to_string(h));
  }
  void update_shell(game_state::MenuShell& shell, std::uint32_t) override {
    log.push_back("update_shell");
    // Sets done inside update_shell, so the frame under test sees the hand-over in the same frame
    // and not in the next one.
    if (hand_over) shell.done = 1;
  }
  void run_effects(const LoopValues&, const char* prefix) override { log.push_back(std::string("effects ") + prefix); }
  void draw_post_intro(const game_state::MenuShell&, const GameState::PostIntro&, const LoopValues&,
                       OpeningMemory&) override {
    log.push_back("draw_post_intro");
  }
  void draw_closing_leg(const game_state::MenuShell&, const LoopValues&, OpeningMemory&) override {
    log.push_back("draw_closing_leg");
  }
  void play_world_audio(std::uint32_t, bool muted) override { log.push_back(muted ? "audio muted" : "audio"); }
  // Reports a focused window, so the muted audio expected in the first test cannot come from lost
  // focus.
  bool window_unfocused() const override { return false; }
  game_state::MenuShell new_post_intro_shell() override {
    log.push_back("new_post_intro");
    return shell();
  }
  void set_pending_card_shell(game_state::MenuShell) override { log.push_back("pending_card_shell"); }
  std::optional<save::native_restore::NativeSaveRestore> take_continue_save() override {
    log.push_back("take_continue_save");
    // Gives the save away once and leaves nullopt, so a test that runs several frames has to set
    // continue_save again.
    return std::exchange(continue_save, std::nullopt);
  }
  void reset_campaign_record() override { log.push_back("reset_campaign"); }
  void resume_world(const GameState::ClosingSceneLeg& leg, game_state::MenuShell) override {
    log.push_back("resume_world " + std::to_string(leg.leg_kind));
  }

  // Builds a shell without logging. The fixture makes its states through it, so setting up a state
  // adds nothing to the log, while a shell requested by the frame shows as new_post_intro.
  game_state::MenuShell shell() {
    return game_state::MenuShell::new_post_intro(game_state::MenuCtx{nullptr, config, modes, nullptr},
                                                 game_state::test_tree::engine());
  }

  bool hand_over = false;
  std::optional<save::native_restore::NativeSaveRestore> continue_save;
  std::vector<std::string> log;
  qel_render::config::GameConfig config;
  qel_render::config::DisplayModes modes;
};

class Interlude : public ::testing::Test {
 protected:
  void SetUp() override {
    // A step of 125000 us and a clock of 40000 us add up to the 165 ms behind the tick of 8
    // expected below.
    values.frame_step_us = 125000;
    values.game_clock_us = 40000;
  }
  GameState post_intro() { return GameState{GameState::PostIntro{services.shell(), 7}}; }
  GameState leg(std::uint32_t kind) {
    // The second word has different halves, 0xABCD and 0x5678, so that a test can tell which half
    // was carried on.
    return GameState{GameState::ClosingSceneLeg{services.shell(), kind, {0x1234, 0xABCD5678}, 17, 0x55, 20, 0x66}};
  }

  InterludeDouble services;
  OpeningMemory memory;
  LoopValues values;
};

TEST_F(Interlude, PostIntroKeepsTheOpeningWorldAliveUntilTheShellHandsOver) {
  GameState state = post_intro();
  memory.handoff_shown = true;
  EXPECT_EQ(post_intro_frame({}, state, memory, services, values, OPENING_STORY_LEVEL), FrameEnd::Normal);
  EXPECT_TRUE(state.is<GameState::PostIntro>());
  EXPECT_EQ(services.log, (std::vector<std::string>{
                              "update_shell", "effects Intro2 closing impact: ", "draw_post_intro", "audio muted"}));
  EXPECT_EQ(values.tick, 8u);  // 165 ms
}

TEST_F(Interlude, PostIntroHandsOverToTheFirstWorldAfterTheOpeningStory) {
  struct Case {
    std::uint32_t current;
    std::uint32_t loads;
  };
  // The opening story's level leads on to the first world, while the other level tried, 20, is
  // loaded again as it is.
  for (const auto c : {Case{OPENING_STORY_LEVEL, FIRST_WORLD_LEVEL}, Case{20, 20}}) {
    GameState state = post_intro();
    services.hand_over = true;
    services.log.clear();
    post_intro_frame({}, state, memory, services, values, c.current);
    ASSERT_TRUE(state.is<GameState::Loading>()) << c.current;
    const auto& loading = std::get<GameState::Loading>(state.value);
    EXPECT_EQ(loading.level, c.loads);
    EXPECT_TRUE(std::holds_alternative<LoadingPurpose::FirstWorld>(loading.purpose.value));
    // The hand-over frame draws nothing.
    EXPECT_EQ(services.log, (std::vector<std::string>{"update_shell", "effects Intro2 closing impact: "}));
  }
}

TEST_F(Interlude, BothInterludesLeaveOnAQuitBeforeTheShellMoves) {
  FrameInput input;
  // The resize comes ahead of the quit and is still served; update_shell is absent from the log
  // because the quit ends the frame before the shell runs.
  input.events.push_back(WindowInput{WindowInput::Resized{320, 200}});
  input.events.push_back(WindowInput{WindowInput::Quit{}});
  GameState state = post_intro();
  EXPECT_EQ(post_intro_frame(input, state, memory, services, values, OPENING_STORY_LEVEL), FrameEnd::Quit);
  state = leg(3);
  EXPECT_EQ(closing_scene_leg_frame(input, state, memory, services, values), FrameEnd::Quit);
  EXPECT_EQ(services.log, (std::vector<std::string>{"resize 320x200", "resize 320x200"}));
}

TEST_F(Interlude, AClosingLegDrawsTheFrozenWorldUntilItsShellHandsOver) {
  GameState state = leg(3);
  closing_scene_leg_frame({}, state, memory, services, values);
  EXPECT_TRUE(state.is<GameState::ClosingSceneLeg>());
  EXPECT_EQ(services.log,
            (std::vector<std::string>{"update_shell", "effects Closing leg impact: ", "draw_closing_leg"}));
}

TEST_F(Interlude, AClosingLegLeadsByItsKind) {
  save::native_restore::NativeSaveRestore save;
  save.logical_world = 4;
  struct Case {
    std::uint32_t kind;
    bool with_save;
    std::size_t state_index;
    std::optional<std::size_t> purpose_index;
    std::uint32_t level;
    std::vector<std::string> calls;
  };
  // Rows with state index 2 end in Loading and have their purpose and level checked; for kinds 0
  // and 2 these two columns are not compared. Kind 5 asks for a continue save: with one, logical
  // world 4 leads to level 16, and without one the campaign is reset and the first world loads.
  const Case cases[] = {
      {3, false, 2, 7, CLOSING_SCENE_LEVEL, {}},
      {4, false, 2, 4, FIRST_WORLD_LEVEL, {}},
      {5, true, 2, 1, 16, {"pending_card_shell", "take_continue_save"}},
      {5, false, 2, 0, FIRST_WORLD_LEVEL, {"pending_card_shell", "take_continue_save", "reset_campaign"}},
      {0, false, 8, std::nullopt, 0, {"resume_world 0"}},
      {2, false, 8, std::nullopt, 0, {"resume_world 2"}},
  };
  for (const auto& c : cases) {
    GameState state = leg(c.kind);
    services.hand_over = true;
    services.continue_save = c.with_save ? std::optional(save) : std::nullopt;
    services.log.clear();
    closing_scene_leg_frame({}, state, memory, services, values);
    ASSERT_EQ(state.index(), c.state_index) << c.kind;
    // These three calls open every row: the frame makes a new post-intro shell whatever the kind,
    // and the row adds what follows.
    std::vector<std::string> calls{"update_shell", "effects Closing leg impact: ", "new_post_intro"};
    calls.insert(calls.end(), c.calls.begin(), c.calls.end());
    EXPECT_EQ(services.log, calls) << c.kind;
    if (const auto* loading = std::get_if<GameState::Loading>(&state.value)) {
      EXPECT_EQ(loading->purpose.value.index(), *c.purpose_index) << c.kind;
      EXPECT_EQ(loading->level, c.level) << c.kind;
    }
  }
}

TEST_F(Interlude, TheClosingSceneWorldCarriesTheExitRecordsAAndTheLowHalfOfB) {
  GameState state = leg(3);
  services.hand_over = true;
  closing_scene_leg_frame({}, state, memory, services, values);
  const auto& loading = std::get<GameState::Loading>(state.value);
  const auto& closing = std::get<LoadingPurpose::ClosingSceneWorld>(loading.purpose.value);
  // Of 0xABCD5678 the low 16 bits, 0x5678, are kept; the first word 0x1234 passes unchanged and
  // the third is 0.
  EXPECT_EQ(closing.words, (probe::Triple{0x1234, 0x5678, 0}));
}

}  // namespace
}  // namespace qel_game::post_intro_state_test
