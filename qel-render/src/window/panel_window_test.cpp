/*
 * Creates one real SDL panel, checks its visibility flags and drawing calls through SDL's own
 * queries, then reads the clipboard back.
 */
#include "qel_render/window/panel_window.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

namespace qel_render::window::panel_window_test {
namespace {

// Runs with SDL's dummy video driver.
TEST(SdlPanelVideo, PanelsDrawAndCopy) {
  // Declared before the panel, so it is destroyed after it and the video system outlives the
  // window.
  SdlPanelVideo video;
  auto panel = video.create_panel({"Panel", {40, 40, 60, 64}});
  ASSERT_TRUE(panel) << panel.error();
  auto& canvas = **panel;
  // SDL uses 0 for no window.
  EXPECT_NE(canvas.window_id(), 0u);
  SDL_Window* window = SDL_GetWindowFromID(canvas.window_id());
  ASSERT_NE(window, nullptr);
  EXPECT_STREQ(SDL_GetWindowTitle(window), "Panel");
  EXPECT_TRUE(SDL_GetWindowFlags(window) & SDL_WINDOW_HIDDEN);
  canvas.show_raised();
  EXPECT_FALSE(SDL_GetWindowFlags(window) & SDL_WINDOW_HIDDEN);
  canvas.set_colour({8, 12, 16});
  canvas.clear();
  EXPECT_TRUE(canvas.fill({1, 2, 3, 4}));
  EXPECT_TRUE(canvas.outline({1, 2, 3, 4}));
  canvas.present();
  canvas.hide();
  EXPECT_TRUE(SDL_GetWindowFlags(window) & SDL_WINDOW_HIDDEN);

  ASSERT_TRUE(video.set_clipboard("FRAME: 16.67 MS"));
  // SDL allocates this copy, so it must be given back with SDL_free.
  char* copied = SDL_GetClipboardText();
  EXPECT_STREQ(copied, "FRAME: 16.67 MS");
  SDL_free(copied);
}

}  // namespace
}  // namespace qel_render::window::panel_window_test
