// Display changes on SDL's dummy video driver: one display, desktop and only
// mode 1024 x 768, usable area 0, 0, 1024, 768, no window borders.
#include "qel_render/window/display.hpp"

#include <gtest/gtest.h>

#include <tuple>

#include "qel_render/window.hpp"

namespace qel_render::window::display::display_test {
namespace {

using config::display::Resolution;
using Geometry = std::tuple<int, int, int, int, Uint32>;  // x, y, width, height, full-screen flags

// The flags are masked to the full-screen bits so that shown or focus bits do not disturb a
// comparison.
Geometry geometry(SDL_Window* window) {
  int x, y, w, h;
  SDL_GetWindowPosition(window, &x, &y);
  SDL_GetWindowSize(window, &w, &h);
  return {x, y, w, h, SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP};
}

class Display : public testing::Test {
 protected:
  // Each test starts from a fresh 640x480 window at 100, 50. A failed assertion here keeps the
  // test body from running, so the tests can use the window without checking it.
  void SetUp() override {
    auto created = GameWindow::create(true);
    ASSERT_TRUE(created) << created.error();
    game.emplace(std::move(*created));
    auto built = game->build_window(640, 480, {WindowPlacement::Windowed{100, 50, 640, 480}}, false);
    ASSERT_TRUE(built) << built.error();
    window = std::move(*built);
  }
  void TearDown() override {
    // The window is destroyed before the GameWindow that built it.
    window.reset();
    game.reset();
  }

  std::optional<GameWindow> game;
  SdlWindow window;
};

TEST_F(Display, AWindowedRequestKeepsTheWindowOnTheUsableArea) {
  struct Case {
    int x, y;
    std::uint32_t width, height;
    Geometry result;
  };
  // In the second row the right edge is 600 + 640 = 1240, 216 beyond 1024, so x becomes 384; the
  // bottom edge is 980, 212 beyond 768, so y becomes 288.
  const Case cases[] = {
      {100, 50, 800, 600, {100, 50, 800, 600, 0}},
      {600, 500, 640, 480, {384, 288, 640, 480, 0}},  // moved left and up
      {300, 200, 1200, 900, {0, 0, 1200, 900, 0}},    // larger than the area: on its top-left corner
  };
  for (const auto& c : cases) {
    // The rows share one window, so each sets its own starting position.
    SDL_SetWindowPosition(window.get(), c.x, c.y);
    ASSERT_TRUE(apply_display(window.get(), {c.width, c.height, WindowMode::Window}));
    EXPECT_EQ(geometry(window.get()), c.result) << c.width << "x" << c.height;
  }
}

TEST_F(Display, FullScreenModesAndBack) {
  // SDL takes a display only for a window that is shown.
  SDL_ShowWindow(window.get());
  ASSERT_TRUE(apply_display(window.get(), {1024, 768, WindowMode::FullScreen}));
  EXPECT_EQ(geometry(window.get()), Geometry(0, 0, 1024, 768, SDL_WINDOW_FULLSCREEN));
  EXPECT_TRUE(exclusive_mode_is_active(window.get()));

  // Borderless takes the desktop size whatever was asked.
  ASSERT_TRUE(apply_display(window.get(), {640, 480, WindowMode::Borderless}));
  // The size equals that of the exclusive mode before; only the flags show that the window changed
  // kind.
  EXPECT_EQ(geometry(window.get()), Geometry(0, 0, 1024, 768, SDL_WINDOW_FULLSCREEN_DESKTOP));
  EXPECT_FALSE(exclusive_mode_is_active(window.get()));

  ASSERT_TRUE(apply_display(window.get(), {800, 600, WindowMode::Window}));
  // The position is unpacked but left out of the comparison.
  auto [x, y, w, h, flags] = geometry(window.get());
  EXPECT_EQ(std::tuple(w, h, flags), std::tuple(800, 600, 0u));
}

TEST_F(Display, AFailedRequestPutsThePreviousStateBack) {
  struct Case {
    DisplayRequest request;
    const char* error;
  };
  // The first row fails on the mode list before the window is changed. The others fail in fit_int,
  // with values above 2147483647, before the size is set.
  const Case cases[] = {
      {{1234, 567, WindowMode::FullScreen}, "display 0 does not report a 1234x567 mode"},
      {{4294967295u, 480, WindowMode::Window}, "Integer 'width' overflows (4294967295)"},
      {{640, 2147483648u, WindowMode::Window}, "Integer 'height' overflows (2147483648)"},
  };
  for (const auto& c : cases) {
    // Taken again for each row, so that a row is compared with the state just before it.
    Geometry before = geometry(window.get());
    auto applied = apply_display(window.get(), c.request);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error(), c.error);
    EXPECT_EQ(geometry(window.get()), before) << c.error;
  }
}

TEST_F(Display, ASizeSdlDidNotMakeIsAnError) {
  // A window that cannot grow beyond 800 x 600 stands in for a window manager
  // that refuses the size.
  SDL_SetWindowMaximumSize(window.get(), 800, 600);
  // The starting 640x480 lies within the maximum, so restore can bring it back after SDL stops at
  // 800x600.
  Geometry before = geometry(window.get());
  auto applied = apply_display(window.get(), {1024, 768, WindowMode::Window});
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error(), "SDL made the window 800x600, not 1024x768");
  EXPECT_EQ(geometry(window.get()), before);

  EXPECT_TRUE(check_size(window.get(), 640, 480));
  EXPECT_EQ(check_size(window.get(), 640, 400).error(), "SDL made the window 640x480, not 640x400");
  // Only width and height count in check_mode; the refresh rate of 60 plays no part.
  SDL_DisplayMode mode{0, 800, 600, 60, nullptr};
  EXPECT_TRUE(check_mode(mode, 800, 600));
  EXPECT_EQ(check_mode(mode, 1920, 1080).error(), "SDL chose the 800x600 display mode, not 1920x1080");
}

TEST_F(Display, DisplayModesOfTheDisplay) {
  DisplayModes modes = display_modes(0);
  EXPECT_EQ(modes.desktop, (Resolution{1024, 768}));
  EXPECT_EQ(modes.modes, (std::vector<Resolution>{{1024, 768}}));
  // The driver has a single display, so index 7 makes the SDL queries fail and both parts stay
  // empty.
  DisplayModes none = display_modes(7);
  EXPECT_FALSE(none.desktop);
  EXPECT_TRUE(none.modes.empty());
}

}  // namespace
}  // namespace qel_render::window::display::display_test
