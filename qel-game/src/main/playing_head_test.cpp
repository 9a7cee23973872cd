#include "qel_game/main/playing_head.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qel_core/fatal.hpp"
#include "qel_core/verbose.hpp"
#include "testkit/menu_test_tree.hpp"
#include "testkit/doubles/playing_head.hpp"

namespace qel_game::playing_head_test {
namespace {

using qel_render::window::WindowInput;

// One load to finish: what comes next, what the double answers, and the calls and flags expected
// afterwards.
struct LoadEndCase {
  const char* name;
  GameState next;
  // None makes the card fall back to 7800 µs; a value is used as it stands, so 4100 gives
  // "draw_last_card 4100 card".
  std::optional<std::uint32_t> timer_us;
  bool network_or_scene;
  bool glide_ends;
  std::vector<std::string> middle;  // between the card and close_load
  bool gliding;
  bool camera_reset;
};

// The glide needs a next state of Playing with no network game or closing scene. The last two
// cases each break one of these, so their middle is empty and no glide is left running.
TEST(PlayingHead, TheLoadsFrameEndDrawsTheLastCardAndStartsTheGlide) {
  // The sum is 4096 - 512 + 1792 = 5376, so the expected entry reads "start_eye 5376". The world
  // exit test expects the same sum as the third coordinate of its player-based eyes.
  const std::vector<std::string> glide_start = {"start_eye " + std::to_string(0x1000 - 0x200 + 0x700), "visit_glide"};
  // A glide that ends on its very first visit adds the hand-over to the chase camera within the
  // load's own frame end.
  std::vector<std::string> glide_over = glide_start;
  glide_over.push_back("chase_from_glide_eye");
  LoadEndCase cases[] = {
      {"glide runs", GameState{GameState::Playing{}}, std::nullopt, false, false, glide_start, true, false},
      {"glide over at once", GameState{GameState::Playing{}}, 4100, false, true, glide_over, false, true},
      {"network", GameState{GameState::Playing{}}, std::nullopt, true, false, {}, false, false},
      {"opening story",
       GameState{GameState::OpeningCinematic{GameState::Intro2PresentationStage{1, std::nullopt}}},
       std::nullopt,
       false,
       false,
       {},
       false,
       false},
  };
  // Not const, because the case's next state is moved into the call; a case can be run only once.
  for (auto& c : cases) {
    SeamsDouble services;
    services.timer_us = c.timer_us;
    services.network_or_scene = c.network_or_scene;
    services.glide_ends = c.glide_ends;
    GameState state{GameState::Loading{}};
    PlayingSeams seams;
    // A leftover exit from before the load; it must be back at NO_WORLD_EXIT afterwards, or the
    // new world would be left at once.
    seams.world_exit.kind = 2;
    // Starts as the opposite of the expected value, so the check passes only if the call really
    // writes the flag, to false as well as to true.
    seams.camera_reset_request = !c.camera_reset;
    LoopValues values;
    values.game_clock_us = 5000;

    // VERBOSE is a global, so it is on only around the call and is reset before the checks, which
    // keeps the printed line out of other tests.
    qel_core::VERBOSE = true;
    testing::internal::CaptureStderr();
    EXPECT_EQ(finish_load_frame(std::move(c.next), state, seams, services, values), FrameEnd::Normal);
    const std::string printed = testing::internal::GetCapturedStderr();
    qel_core::VERBOSE = false;

    const std::uint32_t card_us = c.timer_us.value_or(7800);
    EXPECT_EQ(printed, "Loading card: final callback " + std::to_string(card_us) + " us\n") << c.name;
    // These two calls come first and the closing pair last in every case; only the middle depends
    // on the glide.
    std::vector<std::string> expected = {"take_pending_card_shell",
                                         "draw_last_card " + std::to_string(card_us) + " card"};
    expected.insert(expected.end(), c.middle.begin(), c.middle.end());
    expected.push_back("close_load");
    expected.push_back("clear_load_flags");
    EXPECT_EQ(services.log, expected) << c.name;
    EXPECT_EQ(seams.glide_running, c.gliding) << c.name;
    EXPECT_EQ(seams.camera_reset_request, c.camera_reset) << c.name;
    EXPECT_EQ(seams.world_exit.kind, NO_WORLD_EXIT) << c.name;
    EXPECT_EQ(values.game_clock_us, 0u) << c.name;
  }
}

// The opening case in the table above, stage 1 without a shell, expects "card"; stage 0 with a
// shell of its own expects "stage".
TEST(PlayingHead, AnOpeningStoryCardIsHostedByItsStageShell) {
  SeamsDouble services;
  GameState state;
  PlayingSeams seams;
  LoopValues values;
  finish_load_frame(
      GameState{GameState::OpeningCinematic{GameState::Intro2PresentationStage{0, services.new_post_intro_shell()}}},
      state, seams, services, values);
  // Entry 1, because entry 0 is take_pending_card_shell. With no timer set on the double, the card
  // time is again 7800.
  EXPECT_EQ(services.log[1], "draw_last_card 7800 stage");
}

FrameInput input_of(std::vector<WindowInput> events) {
  FrameInput input;
  input.events = std::move(events);
  return input;
}

// Follows one glide over three frames: it runs, it ends, and then the pending exit is taken. A
// last call checks Quit during a glide.
TEST(PlayingHead, GlideFramesHoldKeysAndEndWithoutPresenting) {
  SeamsDouble services;
  GameState state{GameState::Playing{}};
  PlayingSeams seams;
  seams.glide_running = true;
  seams.world_exit.kind = 0;  // waits for the glide
  LoopValues values;
  values.frame_step_us = 20000;
  const FrameInput input = input_of({{WindowInput::Resized{800, 600}},
                                     {WindowInput::KeyDown{97}},
                                     {WindowInput::KeyDown{98}},
                                     {WindowInput::KeyUp{97}},
                                     {WindowInput::FocusLost{}}});
  // Events reach the services in their input order and before the glide world advances, so key 97
  // is held and released again within this one frame.
  auto head = playing_frame_head(input, state, seams, services, values);
  EXPECT_EQ(head.head, PlayingHead::Done);
  EXPECT_EQ(head.end, FrameEnd::Short);
  EXPECT_EQ(services.log,
            (std::vector<std::string>{"resize 800x600", "hold 97", "hold 98", "release 97", "release_held_input",
                                      "advance_glide_world", "visit_glide", "present_glide_frame"}));
  // The glide frame moves the clock by its own step, from 0 to 20000.
  EXPECT_EQ(values.game_clock_us, 20000u);

  // Cleared so that the next comparison sees the ending frame alone.
  services.log.clear();
  services.glide_ends = true;
  head = playing_frame_head(input_of({}), state, seams, services, values);
  // The frame in which the glide ends has no present_glide_frame call; the eye goes to the chase
  // camera instead and a camera reset is requested.
  EXPECT_EQ(services.log, (std::vector<std::string>{"advance_glide_world", "visit_glide", "chase_from_glide_eye"}));
  EXPECT_FALSE(seams.glide_running);
  EXPECT_TRUE(seams.camera_reset_request);

  // The exit waited for the glide; the next frame takes it.
  head = playing_frame_head(input_of({}), state, seams, services, values);
  EXPECT_TRUE(state.is<GameState::ClosingSceneLeg>());

  // Set by hand, as the glide is already over; with it running, a Quit event ends the frame as
  // Quit.
  seams.glide_running = true;
  head = playing_frame_head(input_of({{WindowInput::Quit{}}}), state, seams, services, values);
  EXPECT_EQ(head.end, FrameEnd::Quit);
}

// Kinds 3, 4 and 5 silence the sounds and kind 0 does not, yet each opens a leg that carries the
// exit's record.
TEST(PlayingHead, WorldExitsOpenAClosingSceneLeg) {
  struct Case {
    std::uint32_t kind;
    bool scene;
    bool sounds_stop;
    // The eye expected in the opening camera: that of the closing scene for kind 4, and one and
    // the same position for kinds 5 and 0.
    std::array<std::uint16_t, 3> eye;
  };
  const Case cases[] = {
      {3, false, true, {1, 2, 3}},
      {4, true, true, {7, 8, 9}},
      {5, false, true, {0x300, 0x400, 0x1000 - 0x200 + 0x700}},
      {0, false, false, {0x300, 0x400, 0x1000 - 0x200 + 0x700}},
  };
  for (const auto& c : cases) {
    SeamsDouble services;
    if (c.scene) services.scene_camera = LastSceneCamera{{7, 8, 9}, 1};
    GameState state{GameState::Playing{}};
    PlayingSeams seams;
    // Different numbers in each field, so a swapped one shows up: words become exit_words 11 and
    // 12, and the last field becomes word_b 16.
    seams.world_exit = PendingWorldExit{c.kind, {11, 12}, 13, 14, 15, 16};
    LoopValues values;
    values.game_clock_us = 77;
    const auto head = playing_frame_head(input_of({}), state, seams, services, values);
    EXPECT_EQ(head.head, PlayingHead::Done) << c.kind;
    EXPECT_EQ(std::ranges::count(services.log, "stop_sounds"), c.sounds_stop ? 1 : 0) << c.kind;
    // Stops the test here when no eye was set, since the next line dereferences the optional.
    ASSERT_TRUE(services.opening_eye) << c.kind;
    EXPECT_EQ(services.opening_eye->position, c.eye) << c.kind;
    const auto& leg = std::get<GameState::ClosingSceneLeg>(state.value);
    EXPECT_EQ(leg.leg_kind, c.kind);
    EXPECT_EQ(leg.exit_words, (std::array<std::uint32_t, 2>{11, 12}));
    EXPECT_EQ(leg.word_b, 16u);
    EXPECT_EQ(seams.world_exit.kind, NO_WORLD_EXIT);
    EXPECT_EQ(values.game_clock_us, 0u);
  }
}

TEST(PlayingHead, AnExitThatNeedsThePlayerStopsWithoutOne) {
  SeamsDouble services;
  // Takes away the player position, which kind 5 needs for its eye; the head then raises FatalStop
  // instead of opening a leg with a made-up one.
  services.player.reset();
  GameState state{GameState::Playing{}};
  PlayingSeams seams;
  seams.world_exit.kind = 5;
  LoopValues values;
  EXPECT_THROW(playing_frame_head(input_of({}), state, seams, services, values), qel_core::FatalStop);
}

// With no glide, exit or request pending, the head leaves the state alone and hands the frame to
// gameplay. A return request takes the frame and is cleared, so it acts once.
TEST(PlayingHead, AReturnRequestLeavesForTheFrontEndElseGameplayRuns) {
  SeamsDouble services;
  GameState state{GameState::Playing{}};
  PlayingSeams seams;
  LoopValues values;
  EXPECT_EQ(playing_frame_head(input_of({}), state, seams, services, values).head, PlayingHead::Gameplay);
  EXPECT_TRUE(state.is<GameState::Playing>());

  seams.return_request = true;
  const auto head = playing_frame_head(input_of({}), state, seams, services, values);
  EXPECT_EQ(head.head, PlayingHead::Done);
  EXPECT_EQ(head.end, FrameEnd::Short);
  EXPECT_FALSE(seams.return_request);
  EXPECT_TRUE(state.is<GameState::ReturningToFrontend>());
}

}  // namespace
}  // namespace qel_game::playing_head_test
