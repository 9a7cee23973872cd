// The game window on a real X display (Xvfb in the test run), driven from
// outside with xdotool as a user would.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "qel_render/window.hpp"
#include "testkit/process.hpp"
#include "testkit/x_server.hpp"

namespace qel_render::window::window_x11_test {
namespace {

using I = WindowInput;

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

testkit::ProcessResult xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/xdotool");
  return testkit::run_process(args);  // inherits DISPLAY from the test
}

// Polls until `done` says so or five seconds pass; returns what was polled.
template <class Done>
std::vector<WindowInput> poll_until(GameWindow& game, Done done) {
  std::vector<WindowInput> seen;
  Uint64 deadline = SDL_GetTicks64() + 5000;
  while (!done(seen) && SDL_GetTicks64() < deadline) {
    SDL_WaitEventTimeout(nullptr, 20);  // waits for an event without taking it
    for (const auto& input : game.poll_events()) seen.push_back(input);
  }
  return seen;
}

bool contains(const std::vector<WindowInput>& seen, const WindowInput& input) {
  return std::find(seen.begin(), seen.end(), input) != seen.end();
}

TEST(WindowOnX11, OpensTitledQelWhereAskedAndTakesRealKeysAndClicks) {
  // A display of its own: focus is part of what is tested.
  testkit::PrivateXServer server;
  if (!server.started()) GTEST_SKIP() << "Xvfb is not available";
  ScopedEnv display("DISPLAY", server.display().c_str());
  ScopedEnv video("SDL_VIDEODRIVER", "x11");
  auto created = GameWindow::create(false);
  ASSERT_TRUE(created) << created.error();
  GameWindow& game = *created;

  // Another SDL window with the keyboard is not the game window having focus.
  SDL_Window* other = SDL_CreateWindow("other", 0, 0, 100, 100, 0);
  ASSERT_NE(other, nullptr);
  auto found_other = xdotool({"search", "--sync", "--name", "^other$", "windowfocus", "--sync"});
  ASSERT_EQ(found_other.exit_code, 0) << found_other.err;
  poll_until(game, [&](const auto&) { return SDL_GetKeyboardFocus() == other; });
  EXPECT_EQ(SDL_GetKeyboardFocus(), other);
  EXPECT_FALSE(game.has_focus());
  SDL_DestroyWindow(other);

  auto window = game.build_window(640, 480, {WindowPlacement::Windowed{1140, 910, 130, 100}}, false);
  ASSERT_TRUE(window) << window.error();
  auto found = xdotool({"search", "--sync", "--name", "^QEL$", "getwindowgeometry"});
  ASSERT_EQ(found.exit_code, 0) << found.err;
  EXPECT_NE(found.out.find("Position: 1140,910"), std::string::npos) << found.out;
  EXPECT_NE(found.out.find("Geometry: 130x100"), std::string::npos) << found.out;

  auto typed = xdotool({"search", "--name", "^QEL$", "windowfocus", "--sync", "key", "a"});
  ASSERT_EQ(typed.exit_code, 0) << typed.err;
  // SDL takes a click only once it knows the pointer is over its window.
  auto moved = xdotool({"search", "--name", "^QEL$", "mousemove", "--sync", "--window", "%1", "20", "30"});
  ASSERT_EQ(moved.exit_code, 0) << moved.err;
  auto seen = poll_until(game, [&](const auto&) { return SDL_GetMouseFocus() == window->get(); });
  auto clicked = xdotool({"click", "3"});
  ASSERT_EQ(clicked.exit_code, 0) << clicked.err;
  const WindowInput expected[] = {{I::KeyDown{SDLK_a}}, {I::KeyUp{SDLK_a}}, {I::MouseDown{3}}, {I::MouseUp{3}}};
  auto more = poll_until(game, [&](const auto& more) { return contains(more, {I::MouseUp{3}}); });
  seen.insert(seen.end(), more.begin(), more.end());
  for (const auto& e : expected) EXPECT_TRUE(contains(seen, e)) << testing::PrintToString(e.tag());
  EXPECT_TRUE(contains(seen, {I::FocusGained{}}));
  EXPECT_TRUE(game.has_focus());
}

}  // namespace
}  // namespace qel_render::window::window_x11_test
