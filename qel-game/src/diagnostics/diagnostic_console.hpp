#pragma once

// The diagnostic console: a player who started the game without a console
// opens one with the backquote key to watch what the game prints, and hides it
// again. A console the game did not make (the one it was started from) is
// never touched.

#include <expected>
#include <optional>
#include <string>

#include "qel_render/platform/console.hpp"

namespace qel_game::diagnostic_console {

class DiagnosticConsole {
 public:
  // Starts with the console the process already has, if any, as not its own.
  explicit DiagnosticConsole(qel_render::platform::console::Consoles& consoles)
      : consoles_(consoles), window_(consoles.current()) {}

  // Shows or hides the console, making one the first time; the new
  // visibility (true: shown).
  std::expected<bool, std::string> toggle();

  // The console is the game's own and is shown.
  bool visible() const;

 private:
  qel_render::platform::console::Consoles& consoles_;
  std::optional<qel_render::platform::console::ConsoleWindow> window_;
  bool owned_ = false;
};

}  // namespace qel_game::diagnostic_console
