/*
 * Calls that act on the world append a line to one shared log, so a test can check their order
 * across different seams. Questions are answered from fields and leave no line, which keeps the
 * log free of polling. The cameras take a third way: the closing scene's camera is handed out
 * once, and the opening eye is stored for the test to read.
 */
#pragma once

// The seams around play as the tests see them: every call is logged by name,
// and the answers are fields the test sets.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testkit/menu_test_tree.hpp"
#include "qel_game/main/playing_head.hpp"

namespace qel_game {

class SeamsDouble final : public PlayingSeamServices {
 public:
  void take_pending_card_shell() override { log.push_back("take_pending_card_shell"); }
  // Empty by default, so no callback time is reported until the test sets one.
  std::optional<std::uint32_t> wait_for_card_callback() override { return timer_us; }
  // The suffix tells the two hosts apart: 500 with stage_hosts set logs "draw_last_card 500
  // stage", otherwise "draw_last_card 500 card".
  void draw_last_card(std::uint32_t us, bool stage_hosts) override {
    log.push_back("draw_last_card " + std::to_string(us) + (stage_hosts ? " stage" : " card"));
  }
  bool network_or_closing_scene() const override { return network_or_scene; }
  std::optional<std::uint64_t> player_position_raw() const override { return player; }
  std::optional<LoadedWorld> last_loaded_world() const override { return world; }
  // Only the third position component reaches the log.
  void start_eye_after_load(const SceneCameraProxy& proxy) override {
    log.push_back("start_eye " + std::to_string(proxy.position[2]));
  }
  // The same answer comes back on each visit, so a test ends the glide by setting glide_ends
  // before the visit that should finish it.
  bool visit_glide(std::uint64_t, std::uint32_t) override {
    log.push_back("visit_glide");
    return glide_ends;
  }
  void chase_from_glide_eye() override { log.push_back("chase_from_glide_eye"); }
  void close_load() override { log.push_back("close_load"); }
  void clear_load_flags() override { log.push_back("clear_load_flags"); }
  void resize(std::int32_t w, std::int32_t h) override {
    log.push_back("resize " + std::to_string(w) + "x" + std::to_string(h));
  }
  // Press and release share one entry form: key 27 gives "hold 27" and then "release 27".
  void hold_key(std::int32_t key, bool pressed) override {
    log.push_back((pressed ? "hold " : "release ") + std::to_string(key));
  }
  void release_held_input() override { log.push_back("release_held_input"); }
  void advance_glide_world(const LoopValues&) override { log.push_back("advance_glide_world"); }
  void present_glide_frame() override { log.push_back("present_glide_frame"); }
  void stop_sounds() override { log.push_back("stop_sounds"); }
  // The exchange empties the field, so a second call gets nothing unless the test fills it again.
  std::optional<LastSceneCamera> take_closing_scene_camera() override { return std::exchange(scene_camera, {}); }
  LastSceneCamera last_scene_camera() const override { return {{1, 2, 3}, 4}; }
  void set_opening_camera_eye(const SceneCameraProxy& eye) override { opening_eye = eye; }
  // Builds the shell from this double's config and modes; the context's first and last entries are
  // null.
  game_state::MenuShell new_post_intro_shell() override {
    return game_state::MenuShell::new_post_intro(game_state::MenuCtx{nullptr, config, modes, nullptr},
                                                 game_state::test_tree::engine());
  }

  std::optional<std::uint32_t> timer_us;
  bool network_or_scene = false;
  // A player is present by default; reset this to play without one.
  std::optional<std::uint64_t> player = 0x0000'1000'0200'0300;
  std::optional<LoadedWorld> world = LoadedWorld{2, 6};
  bool glide_ends = false;
  std::optional<LastSceneCamera> scene_camera;
  std::optional<SceneCameraProxy> opening_eye;
  std::vector<std::string> log;
  qel_render::config::GameConfig config;
  qel_render::config::DisplayModes modes;
};

}  // namespace qel_game
