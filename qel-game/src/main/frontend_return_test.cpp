#include "qel_game/main/frontend_return.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qel_core/verbose.hpp"

namespace qel_game {
namespace {

// Logs every operation by name, with the eye and the random steps it was given.
class RecordingTeardown final : public FrontendTeardown {
 public:
  void drop_overlay_shell() override { log.push_back("drop_overlay_shell"); }
  bool close_network_game() override {
    log.push_back(network ? "close_network_game" : "no_network_game");
    return network;
  }
  void drop_card_shell() override { log.push_back("drop_card_shell"); }
  std::optional<FrontendCameraEye> take_closing_scene_eye() override {
    log.push_back("take_closing_scene_eye");
    return std::exchange(scene_eye, std::nullopt);
  }
  std::optional<FrontendCameraEye> end_world_start_glide() override {
    log.push_back("end_world_start_glide");
    return std::exchange(glide_eye, std::nullopt);
  }
  void set_frontend_eye(const FrontendCameraEye& eye) override {
    log.push_back("set_frontend_eye " + std::to_string(eye.x));
  }
  void stop_sounds() override { log.push_back("stop_sounds"); }
  void drop_world() override { log.push_back("drop_world"); }
  void clear_scheduler() override { log.push_back("clear_scheduler"); }
  void clear_level_effects() override { log.push_back("clear_level_effects"); }
  void renew_static_damage_scheduler() override { log.push_back("renew_static_damage_scheduler"); }
  void release_held_input() override { log.push_back("release_held_input"); }
  void reset_carried_player_records() override { log.push_back("reset_carried_player_records"); }
  void drop_session_choices() override { log.push_back("drop_session_choices"); }
  void unload_level_and_music() override { log.push_back("unload_level_and_music"); }
  void create_frontend_shell() override { log.push_back("create_frontend_shell"); }
  void advance_world_random(std::uint32_t steps) override {
    log.push_back("advance_world_random " + std::to_string(steps));
  }
  void hand_over_card() override { log.push_back("hand_over_card"); }
  void enter_menu() override { log.push_back("enter_menu"); }
  void reset_frontend_timing() override { log.push_back("reset_frontend_timing"); }

  bool network = false;
  std::optional<FrontendCameraEye> scene_eye;
  std::optional<FrontendCameraEye> glide_eye;
  std::vector<std::string> log;
};

struct TeardownCase {
  const char* name;
  bool network;
  std::optional<FrontendCameraEye> scene_eye;
  std::optional<FrontendCameraEye> glide_eye;
  bool first_menu_frame;
  std::vector<std::string> eye_steps;  // between the card shell and the sounds
};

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
    values.game_clock_us = 123456;
    values.tick = 6;
    values.first_menu_frame = c.first_menu_frame;

    qel_core::VERBOSE = true;
    testing::internal::CaptureStderr();
    const FrameEnd end = return_to_frontend(teardown, values);
    const std::string printed = testing::internal::GetCapturedStderr();
    qel_core::VERBOSE = false;

    std::vector<std::string> expected = {"drop_overlay_shell", c.network ? "close_network_game" : "no_network_game",
                                         "drop_card_shell"};
    expected.insert(expected.end(), c.eye_steps.begin(), c.eye_steps.end());
    for (const char* step : {"stop_sounds", "drop_world", "clear_scheduler", "clear_level_effects",
                             "renew_static_damage_scheduler", "release_held_input", "reset_carried_player_records",
                             "drop_session_choices", "unload_level_and_music", "create_frontend_shell"}) {
      expected.push_back(step);
    }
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
}  // namespace qel_game
