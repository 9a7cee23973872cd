/*
 * Shows and hides a console the game made itself; one present from the start has window_ set but
 * owned_ false, and is left alone.
 */
#include "qel_game/diagnostics/diagnostic_console.hpp"

namespace qel_game::diagnostic_console {

std::expected<bool, std::string> DiagnosticConsole::toggle() {
  if (window_) {
    if (!owned_) return false;
    if (consoles_.visible(*window_)) {
      consoles_.hide(*window_);
      return false;
    }
    consoles_.show_inactive(*window_);
    return true;
  }
  auto made = consoles_.create();
  if (!made) return std::unexpected(std::move(made.error()));
  if (!*made) return std::unexpected(std::string("allocated console has no window"));
  // Set only after both checks, so a failed attempt leaves window_ empty and the next toggle tries
  // again.
  window_ = **made;
  owned_ = true;
  return true;
}

bool DiagnosticConsole::visible() const { return window_ && owned_ && consoles_.visible(*window_); }

}  // namespace qel_game::diagnostic_console
