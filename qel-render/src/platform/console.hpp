#pragma once

// The console window a player can open beside the game to watch what it
// prints. Where the operating system gives every process the terminal it was
// started from (POSIX), that terminal is the console and belongs to another
// program: the game leaves it alone.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace qel_render::platform::console {

// A console window, as the operating system names it.
using ConsoleWindow = std::uintptr_t;

class Consoles {
 public:
  virtual ~Consoles() = default;
  // The console window the process has from its start, if any.
  virtual std::optional<ConsoleWindow> current() = 0;
  // Gives the process a console of its own; its window, or none when the new
  // console has no window. An error when no console can be made.
  virtual std::expected<std::optional<ConsoleWindow>, std::string> create() = 0;
  virtual bool visible(ConsoleWindow window) = 0;
  // Shows the window without taking the focus from the game.
  virtual void show_inactive(ConsoleWindow window) = 0;
  virtual void hide(ConsoleWindow window) = 0;
};

// The operating system's consoles.
std::unique_ptr<Consoles> system_consoles();

}  // namespace qel_render::platform::console
