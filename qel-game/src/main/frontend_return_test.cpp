/*
 * Runs the return to the front end against a recording double and compares the logged calls with
 * the full expected sequence, so a step that is missing, added or moved fails the test. The cases
 * vary what changes that sequence: the network game, the source of the camera's eye and whether
 * the first menu frame has run. The message, the frame end and the reset loop values are checked
 * as well.
 */
#include "qel_game/main/frontend_return.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qel_core/verbose.hpp"
#include "testkit/doubles/level_install.hpp"

namespace qel_game::frontend_return_test {
namespace {

using testkit::RecordingTeardown;

// One starting situation of the run, with the part of the call log that depends on the eyes.
struct TeardownCase {
  const char* name;
  bool network;
  std::optional<FrontendCameraEye> scene_eye;
  std::optional<FrontendCameraEye> glide_eye;
  bool first_menu_frame;
  std::vector<std::string> eye_steps;  // between the card shell and the sounds
};

// The closing scene's eye wins over the glide's: with both present the glide is not even asked, so
// the eye with x = 9 must not turn up. With neither, both are asked and no eye is set.
const TeardownCase CASES[] = {
    {"closing scene",
     true,
     FrontendCameraEye{1, 2, 3, 4, 0.5f},
     FrontendCameraEye{9, 9, 9, 9, 9.0f},
     false,
     {"take_closing_scene_eye", "set_frontend_eye 1"}},
    {"gliding",
     false,
     std::nullopt,
     FrontendCameraEye{7, 0, 0, 0, 0.0f},
     true,
     {"take_closing_scene_eye", "end_world_start_glide", "set_frontend_eye 7"}},
    {"neither", false, std::nullopt, std::nullopt, false, {"take_closing_scene_eye", "end_world_start_glide"}},
};

TEST(FrontendReturn, TearsDownInOrderInOneShortFrame) {
  for (const auto& c : CASES) {
    RecordingTeardown teardown;
    teardown.network = c.network;
    teardown.scene_eye = c.scene_eye;
    teardown.glide_eye = c.glide_eye;
    LoopValues values;
    // The clock and tick start away from 0, so that the checks below can tell a reset from
    // untouched values.
    values.game_clock_us = 123456;
    values.tick = 6;
    values.first_menu_frame = c.first_menu_frame;

    qel_core::VERBOSE = true;
    testing::internal::CaptureStderr();
    const FrameEnd end = return_to_frontend(teardown, values);
    const std::string printed = testing::internal::GetCapturedStderr();
    // The flag is global, and the test without verbose output relies on it being off.
    qel_core::VERBOSE = false;

    // The close is requested in either case; the double logs a different name when there is no
    // network game.
    std::vector<std::string> expected = {"drop_overlay_shell", c.network ? "close_network_game" : "no_network_game",
                                         "drop_card_shell"};
    expected.insert(expected.end(), c.eye_steps.begin(), c.eye_steps.end());
    for (const char* step : {"stop_sounds", "drop_world", "clear_scheduler", "clear_level_effects",
                             "renew_static_damage_scheduler", "release_held_input", "reset_carried_player_records",
                             "drop_session_choices", "unload_level_and_music", "create_frontend_shell"}) {
      expected.push_back(step);
    }
    // The two draws belong after the new shell is made and before the card is handed over.
    if (c.first_menu_frame) expected.push_back("advance_world_random 2");
    for (const char* step : {"hand_over_card", "enter_menu", "reset_frontend_timing"}) expected.push_back(step);

    EXPECT_EQ(teardown.log, expected) << c.name;
    EXPECT_EQ(printed, "Returning to menu...\n") << c.name;
    EXPECT_EQ(end, FrameEnd::Short) << c.name;
    EXPECT_EQ(values.game_clock_us, 0u) << c.name;
    EXPECT_EQ(values.tick, 0u) << c.name;
    EXPECT_FALSE(values.first_menu_frame) << c.name;
  }
}

TEST(FrontendReturn, SaysNothingWithoutVerbose) {
  RecordingTeardown teardown;
  LoopValues values;
  testing::internal::CaptureStderr();
  return_to_frontend(teardown, values);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace qel_game::frontend_return_test
