/*
 * Runs toggle against a double that keeps one shown flag and makes window 7 by default, and once
 * against the system's real consoles. The cases are a console the game makes, one it was started
 * with, and attempts to make one that fail.
 */
#include "qel_game/diagnostics/diagnostic_console.hpp"

#include <gtest/gtest.h>

namespace qel_game::diagnostic_console::diagnostic_console_test {
namespace {

using qel_render::platform::console::ConsoleWindow;

// Consoles as a system with console windows has them.
class ConsolesDouble final : public qel_render::platform::console::Consoles {
 public:
  std::optional<ConsoleWindow> starting;
  std::expected<std::optional<ConsoleWindow>, std::string> made = std::optional<ConsoleWindow>(7);
  bool shown = false;
  int calls_on_starting = 0;

  std::optional<ConsoleWindow> current() override { return starting; }
  std::expected<std::optional<ConsoleWindow>, std::string> create() override {
    // A new console is on screen as soon as it is made, so toggle does not have to show it.
    if (made && *made) shown = true;
    return made;
  }
  bool visible(ConsoleWindow window) override {
    note(window);
    return shown;
  }
  void show_inactive(ConsoleWindow window) override {
    note(window);
    shown = true;
  }
  void hide(ConsoleWindow window) override {
    note(window);
    shown = false;
  }

 private:
  void note(ConsoleWindow window) {
    // With no starting console the empty optional equals no window, so nothing is counted.
    if (starting == window) ++calls_on_starting;
  }
};

TEST(DiagnosticConsole, MadeOnFirstToggleThenHiddenAndShown) {
  ConsolesDouble consoles;
  DiagnosticConsole console(consoles);
  EXPECT_FALSE(console.visible());
  EXPECT_EQ(console.toggle(), true);
  EXPECT_TRUE(console.visible());
  EXPECT_EQ(console.toggle(), false);
  EXPECT_FALSE(consoles.shown);
  EXPECT_EQ(console.toggle(), true);
  EXPECT_TRUE(consoles.shown);
}

TEST(DiagnosticConsole, TheStartingConsoleIsLeftAlone) {
  ConsolesDouble consoles;
  consoles.starting = 3;
  consoles.shown = true;
  DiagnosticConsole console(consoles);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(console.toggle(), false);
  // visible, show_inactive and hide all count, so toggle may not even ask whether the starting
  // console is shown.
  EXPECT_EQ(consoles.calls_on_starting, 0);
  EXPECT_TRUE(consoles.shown);

  // This system's own consoles: the terminal the game was started from.
  auto system = qel_render::platform::console::system_consoles();
  DiagnosticConsole terminal(*system);
  EXPECT_EQ(terminal.toggle(), false);
  EXPECT_FALSE(terminal.visible());
}

TEST(DiagnosticConsole, Failures) {
  ConsolesDouble consoles;
  consoles.made = std::unexpected(std::string("Access is denied."));
  DiagnosticConsole refused(consoles);
  EXPECT_EQ(refused.toggle(), std::unexpected(std::string("Access is denied.")));

  // Creation can succeed and still give no window, which toggle must report as an error instead of
  // reading the empty optional.
  consoles.made = std::optional<ConsoleWindow>();
  DiagnosticConsole windowless(consoles);
  EXPECT_EQ(windowless.toggle(), std::unexpected(std::string("allocated console has no window")));
  consoles.made = std::optional<ConsoleWindow>(9);
  EXPECT_EQ(windowless.toggle(), true);  // a later toggle tries again
}

}  // namespace
}  // namespace qel_game::diagnostic_console::diagnostic_console_test
