/*
 * Tests the panel's view of a hand-filled frame, then the panel and console hook with a video
 * double. The first test fills the store, state, camera and record and checks the values that
 * arrive in the view, including the case of a missing player. The second walks one RunDiagnostics
 * object through failure and success, so its steps depend on the ones before.
 */
#include "qel_game/main/run_diagnostics.hpp"

#include <gtest/gtest.h>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/main/game_state.hpp"
#include "qel_render/camera.hpp"
#include "testkit/doubles/loop.hpp"
#include "testkit/doubles/panel.hpp"

namespace qel_game::run_diagnostics_test {
namespace {

TEST(RunDiagnostics, ThePanelSeesTheFrame) {
  entity::EntityManager entities;
  entity::Entity player;
  player.id = 7;
  player.position = {10.0f, 20.0f, 30.0f};
  player.heading = 1.0f;
  player.attitude = 0xC000u << 16 | 0x4000u;  // pitch a quarter turn up, roll a quarter turn left
  player.mass = 33;
  player.active_model = 4;
  entity::Entity gone;
  gone.id = 8;
  gone.live = 0;
  // The dead entity goes in first, so the player must be found by its id and not by its place; it
  // also makes the total 2 against an active count of 1.
  entities.append_live_entity(gone);
  entities.append_live_entity(player);
  entities.player_id = 7;
  entities.beam_timer_ms = -3;

  GameState state;
  state.value = GameState::Paused{};
  qel_render::camera::Camera camera;
  camera.position = {1.0f, 2.0f, 3.0f};
  FrameRecord frame;
  frame.state = &state;
  frame.level = 14;
  frame.frame_step_us = 20000;
  frame.tick = 99;
  frame.entities = &entities;
  frame.camera = &camera;

  const debug_panel::PanelView view = panel_view(frame);
  // Index 6 is the place of Paused among the state's alternatives; adding a state ahead of it
  // changes this number.
  EXPECT_EQ(view.state_index, 6u);
  EXPECT_EQ(view.level, 14u);
  EXPECT_FLOAT_EQ(view.frame_seconds, 0.02f);
  EXPECT_EQ(view.tick, 99u);
  EXPECT_EQ(view.camera.position, camera.position);
  EXPECT_EQ(view.active_entities, 1u);
  EXPECT_EQ(view.total_entities, 2u);
  ASSERT_TRUE(view.craft);
  EXPECT_EQ(view.craft->position, player.position);
  EXPECT_FLOAT_EQ(view.craft->pitch, 1.5707964f);
  EXPECT_FLOAT_EQ(view.craft->roll, -1.5707964f);
  EXPECT_EQ(view.craft->model, 4);
  EXPECT_EQ(view.craft->own_mass, 33);
  EXPECT_EQ(view.craft->beam_timer, -3);

  entities.player_id = 9;  // a player id without its entity
  EXPECT_FALSE(panel_view(frame).craft);
  // A default record has no entity store, and the view must come out without a craft.
  EXPECT_FALSE(panel_view(FrameRecord{}).craft);
}

TEST(RunDiagnostics, PanelAndConsoleThroughTheLoopsHook) {
  auto video = std::make_unique<testkit::VideoDouble>();
  // Taken before the move: ownership passes to diagnostics, but the double stays at the same
  // address and can still be steered from here.
  testkit::VideoDouble& panels = *video;
  testkit::FakeClock clock;
  RunDiagnostics diagnostics(std::move(video), qel_render::platform::console::system_consoles(), clock);

  // The terminal the game was started from is not the game's to show or hide.
  EXPECT_EQ(diagnostics.toggle_console(), std::nullopt);
  EXPECT_FALSE(diagnostics.console_visible());

  panels.create_error = "No available video device";
  EXPECT_EQ(diagnostics.toggle_debug_panel(), "No available video device");
  EXPECT_FALSE(diagnostics.debug_panel_shown());
  EXPECT_FALSE(diagnostics.debug_panel_window());
  // The failed toggle left the panel hidden, so with the error gone the next toggle opens it
  // instead of closing it.
  panels.create_error.reset();
  EXPECT_EQ(diagnostics.toggle_debug_panel(), std::nullopt);
  EXPECT_TRUE(diagnostics.debug_panel_shown());
  EXPECT_EQ(diagnostics.debug_panel_window(), 5u);

  GameState state;
  FrameRecord frame;
  frame.state = &state;
  diagnostics.refresh_debug_panel(frame);
  EXPECT_EQ(panels.canvas->presents, 1);
  panels.clipboard_error = "no clipboard";
  EXPECT_EQ(diagnostics.debug_panel_click(500, 20), "no clipboard");
  panels.clipboard_error.reset();
  EXPECT_EQ(diagnostics.debug_panel_click(500, 20), std::nullopt);
  // Two clicks leave one entry, so the refused copy stored nothing.
  ASSERT_EQ(panels.clipboard.size(), 1u);
  EXPECT_TRUE(panels.clipboard[0].starts_with("[Kalto LIVE RE DIAGNOSTICS]\r\n")) << panels.clipboard[0];
  diagnostics.hide_debug_panel();
  EXPECT_FALSE(diagnostics.debug_panel_shown());
}

}  // namespace
}  // namespace qel_game::run_diagnostics_test
